#pragma once
// The callbacks through which large contents pass a slice at a time, so that
// neither side needs them whole in memory: a producer reads from a source and
// hands what it makes to a sink. Whoever calls a source or a sink lets its
// exceptions pass through unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace corvanta::util {

// Takes the next bytes, in order; throws to stop the producer.
using ByteSink = std::function<void(std::string_view bytes)>;

// Fills up to `count` bytes of `out` with the next bytes and answers how many;
// 0 only at the end.
using ByteSource = std::function<std::size_t(char* out, std::size_t count)>;

// Copies up to `count` bytes from `offset` into `out` and answers how many;
// fewer only at the end.
using RangeSource = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t count)>;

} // namespace corvanta::util
