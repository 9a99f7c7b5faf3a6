/*
 * Picks a victim by rank first and by less_useful within a rank. admit() decides which connections
 * least_useful may look at: those of the newcomer's address when it is at its limit, otherwise
 * those of the most crowded addresses, and at last all of them. Nothing is kept between calls, and
 * a victim is an index into `open`, so it holds only while that list is unchanged.
 */
#include "web/connection_admission.h"

#include <algorithm>
#include <map>
#include <optional>

namespace corvanta::web {

namespace {

// Lower ranks are closed first; none: never closed to make room.
std::optional<int> rank(const ConnectionView& connection)
{
    const auto closable_if = [](bool closable, int rank) { return closable ? std::optional<int>(rank) : std::nullopt; };
    switch (connection.phase) {
    // The limit is inclusive: a writer without progress for 1000 ms can be closed, one at 999 ms
    // cannot.
    case Phase::WRITING: return closable_if(connection.since_progress >= STALLED_WRITER, 0);
    case Phase::CLOSING: return 1;
    case Phase::HEAD: return closable_if(!connection.input_waiting, 2);
    case Phase::BODY: return closable_if(!connection.keeps_rate, 3);
    case Phase::WAITING: break;
    }
    return std::nullopt;
}

// Whether `a` is a better one to close than `b` (both closable, same rank).
bool less_useful(const ConnectionView& a, const ConnectionView& b)
{
    if (a.phase == Phase::WRITING)
        return a.since_progress > b.since_progress;
    if (a.phase == Phase::BODY)
        return a.rate < b.rate;
    // Reached for CLOSING and HEAD, where the connection opened earliest goes first.
    return a.opened < b.opened;
}

// Returns an index into the whole of `open`, not among the picked ones; on a full tie the earlier
// entry stays. Empty when none of the picked may be closed.
template <class Pick>
std::optional<std::size_t> least_useful(std::span<const ConnectionView> open, Pick pick)
{
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (!pick(open[i]))
            continue;
        const auto r = rank(open[i]);
        if (!r)
            continue;
        if (!victim) {
            victim = i;
            continue;
        }
        // A victim has passed the rank test above, so its rank is never empty here.
        const int best = *rank(open[*victim]);
        if (*r < best || (*r == best && less_useful(open[i], open[*victim])))
            victim = i;
    }
    return victim;
}

Admission evict_or_busy(std::optional<std::size_t> victim)
{
    if (victim)
        return {Admission::EVICT, *victim};
    return {Admission::BUSY, 0};
}

} // namespace

Admission admit(std::span<const ConnectionView> open, std::string_view address, const AdmissionLimits& limits)
{
    std::map<std::string_view, std::size_t> per_address;
    for (const auto& connection : open)
        ++per_address[connection.address];

    const auto same = [](std::string_view wanted) {
        return [wanted](const ConnectionView& connection) { return connection.address == wanted; };
    };
    // The lookup may insert a count of 0 for a new address. That does not disturb the search
    // below, which runs only with at least one connection open, so `most` is at least 1.
    if (limits.max_per_address > 0 && per_address[address] >= limits.max_per_address)
        return evict_or_busy(least_useful(open, same(address)));
    // A configured maximum of 0 still admits one connection.
    if (open.size() < std::max<std::size_t>(1, limits.max_connections))
        return {Admission::ACCEPT, 0};

    // The address holding the most connections gives way first (ties: the
    // one whose least useful connection ranks lowest is found below anyway).
    std::size_t most = 0;
    for (const auto& [_, count] : per_address)
        most = std::max(most, count);
    std::optional<std::size_t> victim;
    for (const auto& [crowding, count] : per_address) {
        if (count != most)
            continue;
        const auto candidate = least_useful(open, same(crowding));
        // Only ranks are compared between equally crowded addresses; on equal ranks the first
        // address in map order keeps its candidate.
        if (candidate && (!victim || *rank(open[*candidate]) < *rank(open[*victim])))
            victim = candidate;
    }
    // The crowded addresses may hold only protected connections, so a less crowded one can still
    // have to give way before the answer is BUSY.
    if (!victim)
        victim = least_useful(open, [](const ConnectionView&) { return true; });
    return evict_or_busy(victim);
}

} // namespace corvanta::web
