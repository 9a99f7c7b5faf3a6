/*
 * Keeps the set of live devices: builds them on background threads from the settings, finds them
 * by id, polls some of them on a tick and disconnects them when they are cleared. Every build
 * carries a generation number, and a newer build, a clear or the manager's destruction raises the
 * current number, so devices from an older build are refused when they arrive. The shared state
 * sits behind one mutex, which is released before a device is disconnected, polled or given the
 * event bus. Build threads share ownership of that state and not of the manager, so a thread that
 * outlasts the manager still has valid data.
 */
#include "devices/device_manager.h"

#include <condition_variable>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <list>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "core/logger.h"
#include "devices/phone_device.h"
#include "devices/settings_accessor.h"
#include "devices/virtual_screen_device.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "util/error_text.h"
#include "util/named_thread.h"

namespace corvanta::devices {

namespace {

// The kinds the registry polls, with their interval in ticks.
bool is_polled_kind(DeviceTypes kind) { return kind == DeviceTypes::AWAIR || kind == DeviceTypes::PIXOO; }

// The unqualified name of the device's class ("HueDevice").
std::string class_name(const Device& device)
{
    // Applied to a reference, typeid gives the class of the actual object and not Device. If
    // demangling fails, the mangled name is used as it is.
    const char* mangled = typeid(device).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // The demangled text is allocated with malloc and belongs to the caller; it has been copied
    // into the string by now, and freeing null does nothing.
    std::free(demangled);
    // Cuts after the last "::", so "corvanta::devices::HueDevice" becomes "HueDevice"; a name
    // without "::" is returned whole.
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Identifies a device in the log when it has no id, by its class and address.
std::string generic_text(const Device& device)
{
    return fmt::format("<{} object at {}>", class_name(device), static_cast<const void*>(&device));
}

} // namespace

// ---- builders ----

void DeviceBuilders::set(DeviceTypes kind, DeviceBuilder builder) { m_builders[kind] = std::move(builder); }

const DeviceBuilder* DeviceBuilders::find(DeviceTypes kind) const
{
    // An entry holding an empty builder counts as missing, so build_one reports the kind by name
    // and does not call an empty function.
    auto it = m_builders.find(kind);
    return it == m_builders.end() || !it->second ? nullptr : &it->second;
}

// The table is created on the first call and never freed, so it stays usable while the process
// exits. It starts with the two kinds that need no settings. The shared manager takes a copy when
// it is created, so builders for further kinds must be set before then.
DeviceBuilders& device_builders()
{
    static DeviceBuilders* table = [] {
        auto* builders = new DeviceBuilders();
        builders->set(DeviceTypes::VIRTUAL_SCREEN,
            [](const DeviceBuildArgs&) -> std::shared_ptr<Device> { return make_device<VirtualScreenDevice>(); });
        builders->set(DeviceTypes::MOBILE_DEVICE,
            [](const DeviceBuildArgs&) -> std::shared_ptr<Device> { return make_device<MobileDeviceDevice>(); });
        return builders;
    }();
    return *table;
}

// ---- registry state ----

namespace {

// Copies of an entry share both the device and its mutex, so updates started from different copies
// still wait for each other, even after the entry has left the registry.
struct Entry {
    std::shared_ptr<Device> device;
    std::shared_ptr<std::mutex> update_mutex; // serialises the device's updates
};

} // namespace

struct DeviceManager::Registry {
    std::shared_ptr<spdlog::logger> logger;
    mutable std::mutex mutex; // guards what follows, never held across a call into a device or the settings
    // Holds exactly the ids that are keys of by_id. Both must change together under the mutex,
    // because copy_entries looks up each id with at(), which throws on a missing one.
    std::vector<std::string> order;                // ids in the order added
    std::unordered_map<std::string, Entry> by_id;
    events::EventBus* event_bus = nullptr;
    SettingsAccessor* settings = nullptr;
    DeviceBuilders builders;

    // The number of the current build. Work that carries a smaller number is stale: if a build
    // started as 3 and a clear raised this to 4, its remaining devices are refused.
    std::uint64_t generation = 0; // under mutex
    // Counts builds whose thread has not finished, stale ones included.
    int running_builds = 0;       // under mutex
    mutable std::condition_variable idle;
    // What the screens of the last cleared virtual-screen device showed; the
    // virtual-screen device of every later build takes it over. Under mutex.
    ScreensShowing screens_before;

    std::shared_ptr<Device> find(const std::string& id) const
    {
        std::lock_guard lock(mutex);
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second.device;
    }

    // A snapshot in the order added. The shared pointers keep the devices alive, so callers can
    // loop over them without the lock while another thread clears the registry.
    std::vector<Entry> copy_entries() const
    {
        std::lock_guard lock(mutex);
        std::vector<Entry> copy;
        copy.reserve(order.size());
        for (const auto& id : order)
            copy.push_back(by_id.at(id));
        return copy;
    }

    // Whether a build of `build_generation` may still change the registry.
    bool not_stale(std::uint64_t build_generation, const util::StopToken& token) const
    {
        if (token.stop_requested())
            return false;
        std::lock_guard lock(mutex);
        // True only at this moment, since the generation can change once the lock is released. It
        // saves needless work; add tests the generation again under the lock that stores the
        // device.
        return generation == build_generation;
    }

    // Logs a failure instead of passing it on, so that one device that cannot disconnect does not
    // keep clear_devices from reaching the rest.
    void disconnect(const std::shared_ptr<Device>& device) const
    {
        try {
            device->disconnect();
        } catch (const std::exception& error) {
            logger->error("Error disconnecting device {}: {}", device->id(), error.what());
        }
    }

    // Stores the device unless refused; a build passes its generation, and a
    // device of a superseded build is refused. True when stored.
    bool add(std::shared_ptr<Device> device, std::optional<std::uint64_t> build_generation)
    {
        if (!device)
            return false;
        // Devices are found by id, so one without an id could not be told apart from others. As
        // with every refusal of a non-null device here, it is disconnected, so the caller has
        // nothing to tidy up.
        if (device->id().empty()) {
            logger->error("Device {} cannot be added, it does not have an id", generic_text(*device));
            disconnect(device);
            return false;
        }
        enum class Outcome { STORED, DUPLICATE, STALE } outcome;
        {
            std::lock_guard lock(mutex);
            // Tested under the same lock that stores the device, so a clear falls either before
            // this and makes it stale, or after it and removes it. Staleness comes first so that a
            // late device is not reported as a duplicate. Without a generation, as from
            // add_device, the test is skipped.
            if (build_generation && *build_generation != generation) {
                outcome = Outcome::STALE;
            } else if (by_id.count(device->id())) {
                outcome = Outcome::DUPLICATE;
                logger->error("Device with id {} already exists", device->id());
            } else {
                outcome = Outcome::STORED;
                order.push_back(device->id());
                by_id.emplace(device->id(), Entry{device, std::make_shared<std::mutex>()});
            }
        }
        // The outcome is acted on after the lock is released, because disconnecting calls into the
        // device.
        if (outcome == Outcome::STALE) {
            logger->debug("Dropped device {} of a superseded build", device->id());
            disconnect(device);
            return false;
        }
        if (outcome == Outcome::DUPLICATE) {
            disconnect(device);
            return false;
        }
        logger->info("Added device {} ({})", device->id(), class_name(*device));
        // Only a device that was stored is given the bus.
        device->set_event_bus(event_bus);
        return true;
    }

    // Runs the device's update, never two at once for one device.
    void poll(const Entry& entry) const
    {
        // The mutex belongs to this one device, so a slow update holds up further updates of the
        // same device but not those of others.
        std::lock_guard serial(*entry.update_mutex);
        auto* polled = dynamic_cast<PolledDevice*>(entry.device.get());
        // Reached when a device reports a polled kind but its class has no update; both callers
        // catch this and log it.
        if (!polled)
            throw std::logic_error("device has no update operation");
        polled->update();
    }

    // Throws when the kind has no builder and lets the builder's own exceptions through, so each
    // add step wraps it in a try block.
    std::shared_ptr<Device> build_one(DeviceTypes kind, const DeviceBuildArgs& args) const
    {
        const DeviceBuilder* builder = builders.find(kind);
        if (!builder)
            throw std::runtime_error(fmt::format("no device builder for {}", events::to_string(kind)));
        return (*builder)(args);
    }

    // One of the add steps without settings.
    void add_plain(DeviceTypes kind, const char* failure, std::uint64_t build_generation)
    {
        // Catches everything so that one failing kind does not end the build. The failure text is
        // a format string chosen at run time, hence fmt::runtime, and needs one placeholder for
        // the error.
        try {
            add(build_one(kind, {}), build_generation);
        } catch (...) {
            logger->error(fmt::runtime(failure), util::error_text(std::current_exception()));
        }
    }

    // The virtual-screen device, showing what the screens showed before the
    // last clear.
    void add_virtual_screens(std::uint64_t build_generation)
    {
        try {
            auto device = build_one(DeviceTypes::VIRTUAL_SCREEN, {});
            if (auto screens = std::dynamic_pointer_cast<VirtualScreenDevice>(device)) {
                ScreensShowing before;
                {
                    // Copied under the lock and handed over outside it, as take_over is a call
                    // into the device. It comes before add so that other threads cannot find the
                    // device while its screens are still unset.
                    std::lock_guard lock(mutex);
                    before = screens_before;
                }
                screens->take_over(before);
            }
            add(std::move(device), build_generation);
        } catch (...) {
            logger->error("Error adding virtual screens: {}", util::error_text(std::current_exception()));
        }
    }

    void add_bridge(std::uint64_t build_generation)
    {
        try {
            auto config = settings->get_hue_config();
            if (!config) {
                logger->warn(" Could not add Hue Bridge, as the settings cannot be found");
                return;
            }
            // An unset value and an empty one are treated alike, as missing.
            const std::string ip = config->ip.value_or("");
            const std::string key = config->api_key.value_or("");
            if (ip.empty() || key.empty()) {
                std::string missing;
                if (ip.empty())
                    missing = "IP";
                // With both values missing, "IP" is already there and the text becomes "IP, API
                // key"; with only the key missing it is just "API key".
                if (key.empty())
                    missing += missing.empty() ? "API key" : ", API key";
                logger->warn(" Could not add Hue Bridge, missing: {}", missing);
                return;
            }
            std::shared_ptr<Device> bridge;
            // A failure to connect is an expected state and only gives a warning. Any other
            // exception goes to the outer handler and is logged as an error.
            try {
                bridge = build_one(DeviceTypes::HUE, {ip, key});
            } catch (const DeviceConnectionError& error) {
                logger->warn(" Could not add Hue Bridge: {}", error.what());
                return;
            }
            add(std::move(bridge), build_generation);
        } catch (...) {
            logger->error("Error adding Hue Bridge: {}", util::error_text(std::current_exception()));
        }
    }

    void add_awair(std::uint64_t build_generation)
    {
        try {
            auto config = settings->get_awair_config();
            if (!config) {
                logger->warn(" Could not add Awair, as the settings cannot be found");
                return;
            }
            const std::string token = config->awair_api_key.value_or("");
            if (token.empty()) {
                logger->warn(" Could not add Awair, Awair token missing");
                return;
            }
            std::shared_ptr<Device> awair;
            try {
                // The address is left empty and the token goes in the place of the key.
                awair = build_one(DeviceTypes::AWAIR, {"", token});
            } catch (const DeviceConnectionError& error) {
                logger->warn(" Could not add Awair: {}", error.what());
                return;
            }
            add(std::move(awair), build_generation);
            logger->info("Added Awair");
        } catch (...) {
            logger->error("Error adding Awair: {}", util::error_text(std::current_exception()));
        }
    }

    void initial_update(std::uint64_t build_generation, const util::StopToken& token) const
    {
        // Works on a snapshot and checks for staleness before each device, so a clear stops the
        // round after the update in progress. A failed update is logged and the device stays
        // registered.
        for (const Entry& entry : copy_entries()) {
            if (!not_stale(build_generation, token))
                return;
            if (!is_polled_kind(entry.device->device_type()))
                continue;
            try {
                poll(entry);
            } catch (...) {
                logger->error("Initial update failed for {}: {}", entry.device->id(),
                    util::error_text(std::current_exception()));
            }
        }
    }

    void build(std::uint64_t build_generation, const util::StopToken& token)
    {
        try {
            if (!not_stale(build_generation, token))
                return;
            // The screens and the phone come first and do not depend on the list of enabled kinds,
            // so they are present even if reading that list throws.
            add_virtual_screens(build_generation);
            if (!not_stale(build_generation, token))
                return;
            add_plain(DeviceTypes::MOBILE_DEVICE, "Error adding mobile devices: {}", build_generation);
            // Kinds without a branch below are passed over. Staleness is checked before each one
            // because building a device may take time, and the rest would be refused anyway.
            for (DeviceTypes kind : settings->get_enabled_device_types()) {
                if (!not_stale(build_generation, token))
                    return;
                if (kind == DeviceTypes::HUE)
                    add_bridge(build_generation);
                else if (kind == DeviceTypes::PIXOO)
                    add_plain(DeviceTypes::PIXOO, "Error adding Divoom: {}", build_generation);
                else if (kind == DeviceTypes::AWAIR)
                    add_awair(build_generation);
            }
            // Runs before the event is published, so listeners that react by reading the devices
            // find the first readings where the update succeeded.
            initial_update(build_generation, token);
            // Tested and published under the lock (publishing only queues), so
            // a build that went stale meanwhile, or whose registry is being
            // destroyed, never publishes.
            std::lock_guard lock(mutex);
            if (!token.stop_requested() && generation == build_generation && event_bus)
                event_bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
        } catch (...) {
            logger->error("Error building devices: {}", util::error_text(std::current_exception()));
        }
    }
};

// ---- build threads ----

struct DeviceManager::Builds {
    // Guards the list of threads. Where both locks are held, this one is taken before the registry
    // mutex. The build and its finishing step take only the registry mutex, so the destructor can
    // hold this one while it waits for them.
    std::mutex mutex;
    std::list<std::unique_ptr<util::NamedThread>> threads;
};

DeviceManager::DeviceManager(events::EventBus& event_bus, SettingsAccessor& settings, DeviceBuilders builders)
    : m_registry(std::make_shared<Registry>())
    , m_builds(std::make_unique<Builds>())
{
    // All fields are filled in before the first build starts, as its thread reads them without the
    // lock. The bus and the settings are kept as plain pointers and are not owned, so they must
    // outlive the builds.
    m_registry->logger = core::get_logger("device_manager");
    m_registry->event_bus = &event_bus;
    m_registry->settings = &settings;
    m_registry->builders = std::move(builders);
    build_required_devices();
}

DeviceManager::~DeviceManager()
{
    {
        // Every running build goes stale: a build let go after the bounded
        // wait below stores no device and publishes nothing.
        std::lock_guard lock(m_registry->mutex);
        ++m_registry->generation;
    }
    std::lock_guard lock(m_builds->mutex);
    // All threads are told to stop before the first wait, so they wind down side by side while
    // each wait runs.
    for (auto& thread : m_builds->threads)
        thread->request_stop();
    for (auto& thread : m_builds->threads)
        thread->join_for(BUILD_STOP_TIMEOUT);
}

namespace {
std::mutex g_shared_mutex;
DeviceManager* g_shared = nullptr;
} // namespace

// Only the first call creates the manager, and the lock keeps two threads from creating one each.
// Later calls return the same manager and ignore the bus they pass.
DeviceManager& DeviceManager::create_shared(events::EventBus& event_bus)
{
    std::lock_guard lock(g_shared_mutex);
    if (!g_shared) // never destroyed: threads may still look devices up at exit
        g_shared = new DeviceManager(event_bus, SettingsAccessor::instance(), device_builders());
    return *g_shared;
}

// Null until create_shared has run.
DeviceManager* DeviceManager::shared()
{
    std::lock_guard lock(g_shared_mutex);
    return g_shared;
}

void DeviceManager::build_required_devices()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_registry->mutex);
        // Raising the number makes any build still running stale. The count goes up before the
        // thread starts, so wait_for_builds called right after this already sees the build.
        // Registered devices stay, and a new device with the same id is refused as a duplicate, so
        // replacing them needs clear_devices first.
        generation = ++m_registry->generation;
        ++m_registry->running_builds;
    }
    std::lock_guard lock(m_builds->mutex);
    // Threads that have ended are dropped here, so the list does not grow with every rebuild.
    m_builds->threads.remove_if([](const auto& thread) { return !thread->is_alive(); });
    // Captures the registry and not the manager, so the count can still be lowered after the
    // manager is gone.
    auto finished = [registry = m_registry] {
        std::lock_guard done(registry->mutex);
        --registry->running_builds;
        registry->idle.notify_all();
    };
    auto thread = std::make_unique<util::NamedThread>();
    try {
        thread->start("device-build", [registry = m_registry, generation, finished](util::StopToken token) {
            registry->build(generation, token);
            finished();
        });
    } catch (const std::exception& error) {
        // The thread never ran, so the count is lowered here; otherwise wait_for_builds would wait
        // for a build that does not exist.
        finished();
        m_registry->logger->error("Error building devices: {}", error.what());
        return;
    }
    m_builds->threads.push_back(std::move(thread));
}

void DeviceManager::clear_devices()
{
    std::vector<Entry> removed;
    {
        std::lock_guard lock(m_registry->mutex);
        // Raised under the same lock that empties the registry, so a running build cannot slip a
        // device in between the two steps.
        ++m_registry->generation;
        for (const auto& id : m_registry->order)
            removed.push_back(std::move(m_registry->by_id.at(id)));
        m_registry->order.clear();
        m_registry->by_id.clear();
    }
    for (const Entry& entry : removed) {
        // Kept for the next build before the device goes; a clear that finds
        // no screens (a build still running) keeps what an earlier one kept.
        if (const auto screens = std::dynamic_pointer_cast<VirtualScreenDevice>(entry.device)) {
            // Asked of the device without the lock, which is then taken just to store the answer.
            // This has to come before the disconnect below.
            ScreensShowing shown = screens->showing();
            std::lock_guard lock(m_registry->mutex);
            m_registry->screens_before = std::move(shown);
        }
        m_registry->disconnect(entry.device);
    }
}

// Passes no generation, so the device is accepted whatever builds are running, unless it is null,
// has no id or its id is taken.
void DeviceManager::add_device(std::shared_ptr<Device> device) { m_registry->add(std::move(device), std::nullopt); }

std::shared_ptr<Device> DeviceManager::get_device(const std::string& id) const { return m_registry->find(id); }

std::vector<std::shared_ptr<Device>> DeviceManager::devices() const
{
    std::vector<std::shared_ptr<Device>> copy;
    for (auto& entry : m_registry->copy_entries())
        copy.push_back(std::move(entry.device));
    return copy;
}

void DeviceManager::update()
{
    // The counter runs from 0 to 99 and wraps. Spacing stays even across the wrap when the
    // interval divides 100: with an interval of 10, counts 90, 0 and 10 are ten ticks apart.
    if (++m_update_counter >= 100)
        m_update_counter = 0;
    if (m_update_counter % POLL_INTERVAL_TICKS != 0)
        return;
    std::vector<Entry> due;
    for (auto& entry : m_registry->copy_entries())
        if (is_polled_kind(entry.device->device_type()))
            due.push_back(std::move(entry));
    // Updates run one after another on the calling thread, so this returns only when all of them
    // are done. A failure is logged and the next device still gets its turn.
    for (const Entry& entry : due) {
        try {
            m_registry->poll(entry);
        } catch (...) {
            m_registry->logger->error("Failed to update device {}: {}", entry.device->id(),
                util::error_text(std::current_exception()));
        }
    }
}

// Returns true at once when no build is running and false if the time runs out first. Stale builds
// count until their threads finish, so true means that no build thread is still working on the
// registry.
bool DeviceManager::wait_for_builds(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_registry->mutex);
    return m_registry->idle.wait_for(lock, timeout, [&] { return m_registry->running_builds == 0; });
}

} // namespace corvanta::devices
