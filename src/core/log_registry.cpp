/*
 * Works out, for each dotted logger name, which level its spdlog logger has and which handlers its
 * lines reach. Settings are written into the nodes first; refresh() then derives a logger level
 * and a fresh target list for the node's forwarding sink. Because descendants inherit, a change of
 * settings is followed by refresh_all(). A line being written goes through the forwarding sink,
 * which has a mutex of its own; the tree mutex guards the nodes, and the helpers that take a Tree&
 * rely on their caller to hold it.
 */
#include "core/log_registry.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/log_format.h"
#include "core/logger.h"
#include "util/process_exit.h"

namespace corvanta::core {

namespace {

using Targets = std::vector<spdlog::sink_ptr>;

// The one sink of every logger: hands each line to the handlers that the tree
// last gave this logger. A failing handler is reported on stderr and skipped.
class ForwardingSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override
    {
        // Only the pointer is copied under the mutex, so a slow handler holds up neither
        // set_targets() nor other writers, and a list replaced meanwhile stays alive until this
        // loop ends.
        auto targets = snapshot();
        for (auto& target : *targets) {
            if (!target->should_log(msg.level))
                continue;
            try {
                target->log(msg);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "--- Logging error ---\n%s\n", e.what());
            }
        }
    }

    void flush() override
    {
        for (auto& target : *snapshot()) {
            try {
                target->flush();
            } catch (const std::exception&) {
            }
        }
    }

    // The handlers own their formats.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    void set_targets(std::shared_ptr<const Targets> targets)
    {
        std::lock_guard lock(m_mutex);
        m_targets = std::move(targets);
    }

private:
    std::shared_ptr<const Targets> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<const Targets> m_targets = std::make_shared<const Targets>();
};

// The parent is not stored but found from the name by parent_of(), so a node created later between
// two others needs no relinking.
struct Node {
    std::string name;
    LevelSetting level;
    std::vector<LogHandler> handlers;
    bool propagate = true;
    bool disabled = false;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<ForwardingSink> forward;
};

struct Tree {
    std::shared_mutex mutex;
    Node root;
    // std::less<> lets find() take a string_view. No code here erases an entry, so references to
    // nodes stay valid.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> nodes;
    spdlog::sink_ptr last_resort;
};

void flush_all();

Tree& tree()
{
    // Never destroyed: threads may log while the process ends.
    static Tree* instance = [] {
        auto* t = new Tree;
        t->root.name = "root";
        t->root.level = spdlog::level::warn;
        t->root.forward = std::make_shared<ForwardingSink>();
        t->root.logger = std::make_shared<spdlog::logger>("root", t->root.forward);
        t->root.logger->set_level(spdlog::level::warn);
        t->last_resort = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        t->last_resort->set_formatter(make_record_formatter("%(message)s"));
        t->last_resort->set_level(spdlog::level::warn);
        t->root.forward->set_targets(std::make_shared<const Targets>(Targets{t->last_resort}));
        // Lines written through spdlog's own free functions follow the root.
        spdlog::set_default_logger(t->root.logger);
        util::register_exit_flush(flush_all);
        return t;
    }();
    return *instance;
}

bool is_root_name(std::string_view name)
{
    return name.empty() || name == "root";
}

// The nearest existing ancestor of the logger called `name`: "a.b.c" → "a.b",
// else "a", else the root.
Node& parent_of(Tree& t, std::string_view name)
{
    for (;;) {
        auto dot = name.rfind('.');
        if (dot == std::string_view::npos)
            return t.root;
        name = name.substr(0, dot);
        if (auto it = t.nodes.find(name); it != t.nodes.end())
            return *it->second;
    }
}

// Walks up to the first node with a level of its own; propagate plays no part, as it stops
// handlers only. With the root at WARNING, "a" at DEBUG and "a.b" unset, "a.b" gets DEBUG. A root
// without a level ends the walk at trace.
spdlog::level::level_enum effective_level(Tree& t, const Node& node)
{
    for (const Node* n = &node;; n = &parent_of(t, n->name)) {
        if (n->level)
            return *n->level;
        if (n == &t.root)
            return spdlog::level::trace;
    }
}

// Calls f on the node and then on each ancestor whose lines the chain reaches.
template <class F>
void walk_handlers(Tree& t, Node& node, F&& f)
{
    for (Node* n = &node;; n = &parent_of(t, n->name)) {
        for (auto& handler : n->handlers)
            f(handler);
        // Checked after the node's own handlers were visited, so propagate = false cuts off the
        // ancestors only. The root must end the loop, since parent_of() the root is the root
        // again.
        if (n == &t.root || !n->propagate)
            return;
    }
}

// Derives what the logger uses from the tree. A sink attached to both a node and an ancestor is
// listed twice and gets each line twice. The last resort is added only when no handler is
// reachable, and its own WARNING level drops INFO lines.
void refresh(Tree& t, Node& node)
{
    node.logger->set_level(node.disabled ? spdlog::level::off : effective_level(t, node));
    auto targets = std::make_shared<Targets>();
    walk_handlers(t, node, [&](const LogHandler& h) { targets->push_back(h.sink); });
    if (targets->empty())
        targets->push_back(t.last_resort);
    node.forward->set_targets(std::move(targets));
}

void refresh_all(Tree& t)
{
    refresh(t, t.root);
    for (auto& [name, node] : t.nodes)
        refresh(t, *node);
}

// Creates the node of a new name. A spdlog logger of that name that exists
// already (a test's log capture) is taken over with its sinks and level.
Node& create_node(Tree& t, std::string name)
{
    auto node = std::make_unique<Node>();
    node->name = name;
    node->forward = std::make_shared<ForwardingSink>();
    auto existing = spdlog::get(name);
    if (existing) {
        node->logger = existing;
        auto& sinks = existing->sinks();
        sinks.insert(sinks.begin(), node->forward);
    } else {
        node->logger = std::make_shared<spdlog::logger>(name, node->forward);
        try {
            spdlog::register_logger(node->logger);
        } catch (const spdlog::spdlog_ex&) {
            // Registered meanwhile by someone else; ours still works unregistered.
        }
    }
    // Saved now because refresh() overwrites the logger's level; the lower of the two is set
    // afterwards, so a capture at debug under a root at WARNING still receives debug lines.
    auto level = existing ? existing->level() : spdlog::level::off;
    auto& ref = *node;
    t.nodes.emplace(std::move(name), std::move(node));
    // Refreshing this node alone is enough: it has no level or handlers and propagates, so
    // existing descendants inherit what they did before.
    refresh(t, ref);
    if (existing)
        ref.logger->set_level(std::min(level, ref.logger->level()));
    return ref;
}

// May insert a node, so callers hold the tree mutex exclusively.
Node& node_for(Tree& t, std::string_view name)
{
    if (is_root_name(name))
        return t.root;
    if (auto it = t.nodes.find(name); it != t.nodes.end())
        return *it->second;
    return create_node(t, std::string(name));
}

// An empty handler list clears the node's handlers. has_level tells "leave the level alone" from a
// level of nullopt, which makes the node follow its parent. The caller refreshes afterwards.
void apply_settings(Node& node, LoggerSettings settings)
{
    if (settings.has_level)
        node.level = settings.level;
    node.handlers = std::move(settings.handlers);
    if (settings.propagate)
        node.propagate = *settings.propagate;
}

void flush_all()
{
    // Sinks are gathered under the shared lock and flushed after its release, so slow output does
    // not block changes to the tree. The search keeps a handler shared by several loggers from
    // being listed again.
    std::vector<spdlog::sink_ptr> sinks;
    {
        auto& t = tree();
        std::shared_lock lock(t.mutex);
        auto add = [&](const Node& n) {
            for (auto& h : n.handlers)
                if (std::find(sinks.begin(), sinks.end(), h.sink) == sinks.end())
                    sinks.push_back(h.sink);
        };
        add(t.root);
        for (auto& [name, node] : t.nodes)
            add(*node);
        sinks.push_back(t.last_resort);
    }
    for (auto& sink : sinks) {
        try {
            sink->flush();
        } catch (const std::exception&) {
        }
    }
}

} // namespace

std::shared_ptr<spdlog::logger> get_logger(std::string_view name)
{
    auto& t = tree();
    if (is_root_name(name))
        return t.root.logger;
    {
        std::shared_lock lock(t.mutex);
        if (auto it = t.nodes.find(name); it != t.nodes.end())
            return it->second->logger;
    }
    std::unique_lock lock(t.mutex);
    // node_for() looks the name up again, because another thread may have created it between the
    // two locks.
    return node_for(t, name).logger;
}

void set_logger_level(std::string_view name, spdlog::level::level_enum level)
{
    auto& t = tree();
    std::unique_lock lock(t.mutex);
    node_for(t, name).level = level;
    refresh_all(t);
}

void flush_logs()
{
    flush_all();
}

void apply_logging_plan(LoggingPlan plan)
{
    auto& t = tree();
    std::unique_lock lock(t.mutex);

    std::vector<std::string> named;
    std::vector<Node*> existing;
    for (auto& [name, node] : t.nodes)
        existing.push_back(node.get());

    for (auto& [name, settings] : plan.loggers) {
        Node& node = node_for(t, name);
        apply_settings(node, std::move(settings));
        node.disabled = false;
        // Takes the node's name, not the plan's, so that "" is recorded as "root".
        named.push_back(node.name);
    }
    for (Node* node : existing) {
        if (std::find(named.begin(), named.end(), node->name) != named.end())
            continue;
        // The dot test puts "hue_logger.bridge" below "hue_logger" but not "hue_logger2"; the size
        // test comes first to keep the index in range.
        bool below_named = std::any_of(named.begin(), named.end(), [&](const std::string& parent) {
            return node->name.size() > parent.size() && node->name.starts_with(parent) &&
                   node->name[parent.size()] == '.';
        });
        if (below_named) {
            node->level.reset();
            node->handlers.clear();
            node->propagate = true;
        } else {
            node->disabled = plan.disable_existing;
        }
    }
    if (plan.root)
        apply_settings(t.root, std::move(*plan.root));
    refresh_all(t);
}

// Reads handler names from the tree, not from the sink's targets, so the list is empty while lines
// go to the last resort. The lock is exclusive because the lookup may create the node.
LoggerView inspect_logger(std::string_view name)
{
    auto& t = tree();
    std::unique_lock lock(t.mutex);
    Node& node = node_for(t, name);
    LoggerView view{node.logger->level(), {}, node.disabled};
    walk_handlers(t, node, [&](const LogHandler& h) { view.handlers.push_back(h.name); });
    return view;
}

// Nodes are cleared but kept, so logger pointers that callers hold stay connected to the tree.
void reset_logging()
{
    auto& t = tree();
    std::unique_lock lock(t.mutex);
    t.root.level = spdlog::level::warn;
    t.root.handlers.clear();
    for (auto& [name, node] : t.nodes) {
        node->level.reset();
        node->handlers.clear();
        node->propagate = true;
        node->disabled = false;
    }
    refresh_all(t);
}

} // namespace corvanta::core
