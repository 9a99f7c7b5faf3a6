/*
 * Keeps items in the order they were added and finds them by id, using a vector of entries and an
 * index from id to vector position that must always change together.
 */
#include "devices/item_map.h"

namespace corvanta::devices {

std::shared_ptr<DeviceItem> ItemMap::find(std::string_view id) const
{
    auto it = m_index.find(std::string(id));
    return it == m_index.end() ? nullptr : m_entries[it->second].item;
}

bool ItemMap::contains(std::string_view id) const
{
    return m_index.find(std::string(id)) != m_index.end();
}

void ItemMap::insert_or_assign(std::string id, std::shared_ptr<DeviceItem> item)
{
    auto it = m_index.find(id);
    if (it != m_index.end()) {
        m_entries[it->second].item = std::move(item);
        return;
    }
    // The size before the push is the position the new entry will get.
    m_index.emplace(id, m_entries.size());
    m_entries.push_back({std::move(id), std::move(item)});
}

bool ItemMap::erase(std::string_view id)
{
    auto it = m_index.find(std::string(id));
    if (it == m_index.end())
        return false;
    const std::size_t position = it->second;
    m_index.erase(it);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
    // Later entries have moved down one place: after erasing position 1 of three, the id at 2 must
    // point to 1.
    for (auto& [key, index] : m_index)
        if (index > position)
            --index;
    return true;
}

void ItemMap::clear()
{
    m_entries.clear();
    m_index.clear();
}

} // namespace corvanta::devices
