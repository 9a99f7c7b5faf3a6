/*
 * Turns page templates into text in two stages. compile() inlines partials, swaps block tags for
 * empty mustache sections with generated keys and collects the names shown unescaped.
 * render_compiled() merges the context, checks those names, binds a lambda to each generated key
 * and lets mustache produce the page. render() keeps compiled templates in a cache keyed by name
 * and guarded by a mutex, while render_string() compiles on each call. Translations, URLs and
 * context values are resolved at render time, so one compiled template serves different languages
 * and contexts.
 */
#include "web/templating/template_engine.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <kainjow/mustache.hpp>

#include "core/paths.h"
#include "web/i18n/text_file.h"
#include "web/i18n/transjs.h"
#include "web/templating/escape.h"
#include "web/templating/template_tags.h"

namespace corvanta::web {

namespace fs = std::filesystem;
namespace mustache = kainjow::mustache;

namespace {

constexpr int MAX_PARTIAL_DEPTH = 8;
// Start of the generated section keys __tag0, __tag1 and so on. collect_keys refuses context keys
// beginning with two underscores, so page data cannot collide with them.
constexpr std::string_view TAG_KEY_PREFIX = "__tag";
// Names a load tag may list. Loading one has no effect on the other block tags, which work without
// it.
const std::set<std::string, std::less<>> KNOWN_LIBRARIES{"i18n", "i18n_js", "static", "allowed_extentions"};

// One argument of a block tag, kept unresolved because a context name has a value only at render
// time.
struct TagArgument {
    bool literal = true;
    std::string value; // the text, or the context name
};

// A block tag already checked by compile(); its index in Compiled::tags is the number in its
// section key.
struct TagCall {
    enum class Kind { Trans, Transjs, Url, Static, AudioAccept, ImageAccept };
    Kind kind = Kind::Trans;
    std::string text; // message or route name
    // Filled for Url (none or more) and Static (exactly one); empty for the other kinds.
    std::vector<TagArgument> args;
};

[[noreturn]] void fail_tag(const TemplateTag& tag, const std::string& what)
{
    throw TemplateError("Template line " + std::to_string(tag.line) + ": " + what);
}

TagArgument argument(const std::string& word)
{
    if (is_quoted(word))
        return {true, quoted_value(word)};
    return {false, word};
}

// Percent-encodes a static path, keeping "/" and the characters URL paths
// carry unencoded.
std::string quote_path(std::string_view path)
{
    static constexpr std::string_view SAFE = "/~!*()'-_.";
    std::string out;
    for (char c : path) {
        // isalnum needs a value in the unsigned char range. Bytes are encoded one by one: in the C
        // locale, a letter stored as C3 A9 becomes %C3%A9.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || SAFE.find(c) != std::string_view::npos)
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

// {{> name}} at `pos` ("{{" found there): the partial's name, and the end.
bool partial_at(std::string_view text, std::size_t pos, std::string& name, std::size_t& end)
{
    std::size_t at = pos + 2;
    while (at < text.size() && text[at] == ' ')
        ++at;
    // Not a partial: the caller leaves the tag in the text for mustache.
    if (at >= text.size() || text[at] != '>')
        return false;
    const auto close = text.find("}}", at);
    if (close == std::string_view::npos)
        throw TemplateError("Unclosed partial tag");
    std::string_view inner = text.substr(at + 1, close - at - 1);
    while (!inner.empty() && inner.front() == ' ')
        inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ')
        inner.remove_suffix(1);
    name = std::string(inner);
    // For "{{> nav }}" at position 0, close is 8, the name is "nav" and end is 10.
    end = close + 2;
    return true;
}

// The names shown without escaping: {{{name}}} and {{& name}}.
std::set<std::string> unescaped_names(std::string_view text)
{
    std::set<std::string> names;
    std::size_t pos = text.find("{{");
    while (pos != std::string_view::npos) {
        std::size_t at = pos + 2;
        std::string_view close = "}}";
        // With other delimiters, output tags would no longer begin with the braces searched for
        // here, and the check of unescaped names would miss them.
        if (at < text.size() && text[at] == '=')
            throw TemplateError("Delimiter changes are not allowed in page templates");
        if (at < text.size() && (text[at] == '{' || text[at] == '&')) {
            if (text[at] == '{')
                close = "}}}";
            ++at;
            const auto end = text.find(close, at);
            if (end == std::string_view::npos)
                throw TemplateError("Unclosed tag");
            std::string_view name = text.substr(at, end - at);
            while (!name.empty() && name.front() == ' ')
                name.remove_prefix(1);
            while (!name.empty() && name.back() == ' ')
                name.remove_suffix(1);
            // A bare dot names no key, so there would be nothing to look up in the map that
            // collect_keys builds.
            if (name == ".")
                throw TemplateError("{{{.}}} is not allowed: name the markup");
            // Mustache resolves "a.b" to the member b: the last part names the value.
            const auto dot = name.rfind('.');
            // "user.badge" is kept as "badge", because collect_keys records keys without their
            // path.
            names.emplace(dot == std::string_view::npos ? name : name.substr(dot + 1));
            pos = text.find("{{", end + close.size());
            continue;
        }
        pos = text.find("{{", at);
    }
    return names;
}

// Every key of the context tree with whether each of its values is markup.
void collect_keys(const TemplateValue& value, std::map<std::string, bool, std::less<>>& only_markup)
{
    // List items have no key of their own; only objects inside the list add entries.
    if (value.kind() == TemplateValue::Kind::List) {
        for (const auto& item : value.items())
            collect_keys(item, only_markup);
        return;
    }
    if (value.kind() != TemplateValue::Kind::Object)
        return;
    for (const auto& member : value.members()) {
        if (member.key.rfind("__", 0) == 0)
            throw TemplateError("Context keys beginning with \"__\" are reserved: " + member.key);
        // Lists, objects, booleans and empty values count as not markup, so showing their key
        // unescaped is refused as well.
        const bool markup = member.value.kind() == TemplateValue::Kind::SafeHtml;
        // One value that is not markup settles the key for the whole tree. If "title" is markup in
        // one object and text in another, the entry ends false, since the check does not know
        // which of them a tag will reach.
        auto [at, fresh] = only_markup.emplace(member.key, markup);
        if (!fresh)
            at->second = at->second && markup;
        collect_keys(member.value, only_markup);
    }
}

// Text and markup become the same kind of mustache string here, so the check of unescaped names
// must use the TemplateValue tree, not this result.
mustache::data to_data(const TemplateValue& value)
{
    switch (value.kind()) {
    // False makes a section over an empty value print nothing and its inverted section appear.
    case TemplateValue::Kind::Empty: return mustache::data(false);
    case TemplateValue::Kind::Bool: return mustache::data(value.as_bool());
    case TemplateValue::Kind::Text:
    case TemplateValue::Kind::SafeHtml: return mustache::data(value.text());
    case TemplateValue::Kind::List: {
        mustache::data list(mustache::data::type::list);
        for (const auto& item : value.items())
            list.push_back(to_data(item));
        return list;
    }
    case TemplateValue::Kind::Object: {
        mustache::data object(mustache::data::type::object);
        for (const auto& member : value.members())
            object.set(member.key, to_data(member.value));
        return object;
    }
    }
    return mustache::data(false);
}

} // namespace

// Not changed once compile() returns it, so the cache and concurrent renders can share one
// instance without a lock.
struct TemplateEngine::Compiled {
    std::string text; // mustache, with each block tag replaced by a lambda section
    std::vector<TagCall> tags;
    std::set<std::string> unescaped;
};

// The options are set in the constructor and only read afterwards; the mutex guards the cache
// alone.
struct TemplateEngine::State {
    TemplateEngineOptions options;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Compiled>, std::less<>> cache;
};

TemplateEngineOptions TemplateEngine::default_options(UrlResolver reverse)
{
    TemplateEngineOptions options;
    options.dirs = {core::get_resource_path("templates")};
    options.reverse = std::move(reverse);
    options.context_processors = {app_info};
    return options;
}

TemplateEngine::TemplateEngine(TemplateEngineOptions options)
    : m_state(std::make_unique<State>())
{
    m_state->options = std::move(options);
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
TemplateEngine::~TemplateEngine() = default;

std::string TemplateEngine::load_source(std::string_view name) const
{
    const fs::path relative(name);
    if (name.empty() || relative.is_absolute())
        throw TemplateError("Bad template name: " + std::string(name));
    // Compares whole path components: "a/../b" is refused, while a file called "a..b" is accepted.
    for (const auto& part : relative)
        if (part == "..")
            throw TemplateError("Bad template name: " + std::string(name));
    for (const auto& dir : m_state->options.dirs) {
        const fs::path candidate = dir / relative;
        // With an error_code the file check does not throw; a folder that cannot be examined is
        // passed over for the next.
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            try {
                return i18n::read_utf8_file(candidate);
            } catch (const std::exception& failure) {
                // Keeps to the exception type that render() promises. A file that exists but
                // cannot be read ends the search; later folders are not tried.
                throw TemplateError(failure.what());
            }
        }
    }
    throw TemplateError("Template does not exist: " + std::string(name));
}

std::shared_ptr<const TemplateEngine::Compiled> TemplateEngine::compile(std::string_view source) const
{
    // 1. Partials are inlined, so their tags are read like the page's own.
    std::string text(source);
    // Each pass inlines one level of partials, and the next pass scans the text it brought in.
    // Passes 0 to 7 may expand; if pass 8 still finds a partial it throws, which also ends the
    // loop for a partial that includes itself.
    for (int depth = 0;; ++depth) {
        std::string expanded;
        bool any = false;
        std::size_t copied = 0;
        for (std::size_t pos = text.find("{{"); pos != std::string::npos; pos = text.find("{{", pos + 2)) {
            std::string name;
            std::size_t end = 0;
            if (!partial_at(text, pos, name, end))
                continue;
            expanded.append(text, copied, pos - copied);
            expanded += load_source(name);
            copied = end;
            // The loop header adds 2, so the search resumes exactly at end, and the inserted text
            // waits for the next pass.
            pos = end - 2;
            any = true;
        }
        if (!any)
            break;
        if (depth == MAX_PARTIAL_DEPTH)
            throw TemplateError("Partials nested too deep");
        expanded.append(text, copied, std::string::npos);
        text = std::move(expanded);
    }

    // 2. Block tags become lambda sections.
    auto compiled = std::make_shared<Compiled>();
    std::size_t copied = 0;
    // Scanned after inlining, so the line numbers in error messages count lines of the expanded
    // text, not of the single template file.
    for (const auto& tag : find_template_tags(text)) {
        compiled->text.append(text, copied, tag.begin - copied);
        // Advanced before the tag is interpreted, so a load tag, which emits nothing and
        // continues, still disappears from the output.
        copied = tag.end;
        if (tag.words.empty())
            fail_tag(tag, "empty block tag");
        const std::string& name = tag.words[0];
        TagCall call;
        if (name == "load") {
            for (std::size_t i = 1; i < tag.words.size(); ++i)
                if (!KNOWN_LIBRARIES.count(tag.words[i]))
                    fail_tag(tag, "unknown tag library '" + tag.words[i] + "'");
            continue;
        }
        if (name == "trans") {
            if (tag.words.size() != 2 || !is_quoted(tag.words[1]))
                fail_tag(tag, "trans takes one quoted message");
            call.kind = TagCall::Kind::Trans;
            call.text = quoted_value(tag.words[1]);
        } else if (name == "transjs") {
            // Only the form the catalogue tool collects is accepted.
            const auto match = i18n::match_transjs(text, tag.begin);
            // The matcher and the tag scanner read the text separately. Requiring the same end
            // refuses a tag on which they disagree, such as one with a further argument.
            if (!match || match->end != tag.end)
                fail_tag(tag, "transjs takes one double-quoted message");
            call.kind = TagCall::Kind::Transjs;
            call.text = i18n::unescape_template_literal(match->raw);
        } else if (name == "url") {
            if (tag.words.size() < 2)
                fail_tag(tag, "url takes a route name");
            call.kind = TagCall::Kind::Url;
            const TagArgument route = argument(tag.words[1]);
            if (!route.literal)
                fail_tag(tag, "url takes a quoted route name");
            call.text = route.value;
            for (std::size_t i = 2; i < tag.words.size(); ++i) {
                if (tag.words[i] == "as")
                    fail_tag(tag, "url ... as is not supported");
                call.args.push_back(argument(tag.words[i]));
            }
        } else if (name == "static") {
            if (tag.words.size() != 2)
                fail_tag(tag, "static takes one path");
            call.kind = TagCall::Kind::Static;
            call.args.push_back(argument(tag.words[1]));
        } else if (name == "allowed_audio_accept" || name == "allowed_image_accept") {
            if (tag.words.size() != 1)
                fail_tag(tag, name + " takes no arguments");
            call.kind = name == "allowed_audio_accept" ? TagCall::Kind::AudioAccept : TagCall::Kind::ImageAccept;
        } else {
            fail_tag(tag, "unknown block tag '" + name + "'");
        }
        // The number is the index that push_back is about to give this call, and render_compiled
        // builds the same key from it. Load tags take no number: after one load and two trans
        // tags, the next call gets __tag2.
        const std::string key = std::string(TAG_KEY_PREFIX) + std::to_string(compiled->tags.size());
        // The section is empty because the lambda ignores its body; mustache puts the lambda's
        // result in this place.
        compiled->text += "{{#" + key + "}}{{/" + key + "}}";
        compiled->tags.push_back(std::move(call));
    }
    compiled->text.append(text, copied, std::string::npos);

    // 3. Unescaped output is checked against each render's context.
    compiled->unescaped = unescaped_names(compiled->text);
    return compiled;
}

std::string TemplateEngine::render_compiled(
    const Compiled& compiled, const TemplateValue& context, const i18n::Translator& translator) const
{
    const auto& options = m_state->options;
    TemplateValue page = TemplateValue::object();
    // Processors run anew on every render, and their keys go through the same checks as the page's
    // own.
    for (const auto& processor : options.context_processors) {
        const TemplateValue added = processor();
        for (const auto& member : added.members())
            page.set(member.key, member.value);
    }
    if (context.kind() == TemplateValue::Kind::Object)
        for (const auto& member : context.members())
            page.set(member.key, member.value);
    else if (context.kind() != TemplateValue::Kind::Empty)
        throw TemplateError("The context of a page is an object");

    std::map<std::string, bool, std::less<>> only_markup;
    collect_keys(page, only_markup);
    for (const auto& name : compiled.unescaped) {
        const auto found = only_markup.find(name);
        // A name found nowhere in the context passes, since there is no value to show.
        if (found != only_markup.end() && !found->second)
            throw TemplateError("'" + name + "' is shown unescaped but holds text");
    }

    // Built afresh for each render, so adding the lambdas below alters neither the caller's
    // context nor a render in another thread.
    mustache::data data = to_data(page);
    for (std::size_t i = 0; i < compiled.tags.size(); ++i) {
        const TagCall& call = compiled.tags[i];
        // The lambdas live only during this render; they capture by reference.
        data.set(std::string(TAG_KEY_PREFIX) + std::to_string(i),
            mustache::lambda2{[&call, &translator, &options](const std::string&, const mustache::renderer& render) {
                // A context name is looked up by rendering it as a small template at the tag's
                // position, so inside a list section it gives the current item's value. Triple
                // braces fetch the raw text: escaping here would hand the route resolver "&amp;"
                // for "&", and the result is escaped again below.
                const auto resolve = [&](const TagArgument& arg) {
                    return arg.literal ? arg.value : render("{{{" + arg.value + "}}}");
                };
                switch (call.kind) {
                case TagCall::Kind::Trans: return html_escape(translator.gettext(call.text));
                case TagCall::Kind::Transjs: return i18n::transjs(call.text, translator);
                case TagCall::Kind::Url: {
                    if (!options.reverse)
                        throw TemplateError("{% url %} needs a route resolver");
                    std::vector<std::string> args;
                    for (const auto& arg : call.args)
                        args.push_back(resolve(arg));
                    return html_escape(options.reverse(call.text, args));
                }
                // Percent-encoding comes before HTML escaping. With the default prefix, "a b.png"
                // gives "/static/a%20b.png"; an apostrophe is left by quote_path and then escaped
                // for HTML. The prefix itself is not percent-encoded.
                case TagCall::Kind::Static: return html_escape(options.static_url + quote_path(resolve(call.args[0])));
                case TagCall::Kind::AudioAccept: return html_escape(allowed_audio_accept());
                case TagCall::Kind::ImageAccept: return html_escape(allowed_image_accept());
                }
                // Each kind returns above; this gives the lambda a result for a value outside the
                // enum.
                return std::string();
            }});
    }

    mustache::mustache tmpl(compiled.text);
    // The mustache object records a syntax error instead of throwing it. Rendering can record one
    // too, hence the second check after render().
    if (!tmpl.is_valid())
        throw TemplateError(tmpl.error_message());
    // Makes plain mustache output use the same escape as the block tags, in place of the library's
    // own.
    tmpl.set_custom_escape([](const std::string& text) { return html_escape(text); });
    std::string out = tmpl.render(data);
    if (!tmpl.is_valid())
        throw TemplateError(tmpl.error_message());
    return out;
}

std::string TemplateEngine::render(
    std::string_view name, const TemplateValue& context, const i18n::Translator& translator) const
{
    std::shared_ptr<const Compiled> compiled;
    {
        // Held for the lookup only. The copied shared_ptr keeps the compiled template alive after
        // the lock is released.
        std::lock_guard lock(m_state->mutex);
        if (auto found = m_state->cache.find(name); found != m_state->cache.end())
            compiled = found->second;
    }
    if (!compiled) {
        // Runs without the lock, so slow file reads do not hold up other pages. Two threads may
        // therefore compile the same template at once; emplace keeps the first result, and the
        // other thread renders from its own.
        compiled = compile(load_source(name));
        std::lock_guard lock(m_state->mutex);
        // Reached only after a successful compile, so a failing template is tried again on the
        // next request. Entries are not replaced: an edited file, or a partial inlined from it,
        // keeps its cached form for this engine's lifetime.
        m_state->cache.emplace(std::string(name), compiled);
    }
    return render_compiled(*compiled, context, translator);
}

std::string TemplateEngine::render_string(
    std::string_view source, const TemplateValue& context, const i18n::Translator& translator) const
{
    // The temporary shared_ptr lives until the full expression ends, so the reference that the
    // lambdas capture from stays valid throughout the render.
    return render_compiled(*compile(source), context, translator);
}

} // namespace corvanta::web
