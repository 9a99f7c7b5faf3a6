/*
 * Counts plays per display under one mutex, so a bump on one thread is seen by the next staleness
 * check on another.
 */
#include "pixoo/play_generations.h"

namespace corvanta::pixoo {

int PlayGenerations::bump(const std::string& item_id)
{
    std::lock_guard lock(m_mutex);
    return ++m_generation[item_id];
}

bool PlayGenerations::stale(const std::string& item_id, int generation) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_generation.find(item_id);
    return (found == m_generation.end() ? 0 : found->second) != generation;
}

} // namespace corvanta::pixoo
