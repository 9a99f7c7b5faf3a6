#pragma once
// ItemMap: a device's item registry, a map from item id to item that keeps the
// order in which ids were first inserted (the order listings and lookups show).
//
// Not thread-safe on its own: the owning Device guards it with its lock, and
// kinds reach it only through Device::with_items.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devices/device_item.h"

namespace corvanta::devices {

class ItemMap {
public:
    struct Entry {
        std::string id;
        std::shared_ptr<DeviceItem> item;
    };

    // The item stored under `id`, or null.
    std::shared_ptr<DeviceItem> find(std::string_view id) const;
    bool contains(std::string_view id) const;

    // Stores `item` under `id`; a replaced item keeps its place in the order,
    // a new id goes last.
    void insert_or_assign(std::string id, std::shared_ptr<DeviceItem> item);
    // Removes the entry; false when there was none.
    bool erase(std::string_view id);
    void clear();

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::size_t> m_index; // id → position in m_entries
};

} // namespace corvanta::devices
