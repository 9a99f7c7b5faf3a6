/*
 * Turns a Value tree into JSON text and JSON text back into a Value tree. On the way out, Writer
 * recurses through the tree and each call appends to one shared string. On the way in, Reader
 * moves one cursor over the text: each parse step starts at the cursor and leaves it just past
 * what it consumed, so the steps depend on being called in text order. The UTF-8 check has to run
 * before the parsing, which copies bytes without decoding them. Both directions stop at
 * MAX_NESTING to bound the recursion, and both report failure by throwing, so no partial result
 * reaches the caller.
 */
#include "util/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "util/hex.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace corvanta::util {

namespace {

// ---- writer ----------------------------------------------------------------

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit)
{
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

// Stands in for what has no valid UTF-8 form: undecodable bytes when writing, lone surrogates when
// reading.
constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Writes `s` with its quotes, for values and object keys alike. The loop ends only because each
// branch moves `pos` forward; for the multi-byte case that is the job of next_code_point, on
// failure too.
void append_string(std::string& out, std::string_view s, bool ensure_ascii)
{
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        char c = s[pos];
        switch (c) {
        case '"': out += "\\\""; ++pos; continue;
        case '\\': out += "\\\\"; ++pos; continue;
        case '\n': out += "\\n"; ++pos; continue;
        case '\r': out += "\\r"; ++pos; continue;
        case '\t': out += "\\t"; ++pos; continue;
        case '\b': out += "\\b"; ++pos; continue;
        case '\f': out += "\\f"; ++pos; continue;
        default: break;
        }
        auto uc = static_cast<unsigned char>(c);
        if (uc < 0x20) {
            append_u_escape(out, uc);
            ++pos;
            continue;
        }
        if (uc < 0x7F) {
            out += c;
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const std::int32_t code = next_code_point(s, pos);
        const auto cp = code < 0 ? REPLACEMENT : static_cast<std::uint32_t>(code);
        // Valid sequences are copied as they stand; the replacement character is encoded only
        // where decoding failed.
        if (!ensure_ascii) {
            if (code < 0)
                append_utf8(out, cp);
            else
                out.append(s.substr(start, pos - start));
        } else if (cp < 0x10000) {
            append_u_escape(out, cp);
        } else {
            std::uint32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 | (v >> 10));
            append_u_escape(out, 0xDC00 | (v & 0x3FF));
        }
    }
    out += '"';
}

class Writer {
public:
    explicit Writer(const JsonTextOptions& options)
        : m_options(options)
    {
        bool indented = options.indent.has_value();
        // With an indent a line break follows each comma, so a blank there would trail at the end
        // of the line. The key separator depends on `compact` alone, and a negative indent counts
        // as 0.
        m_item_separator = options.compact || indented ? "," : ", ";
        m_key_separator = options.compact ? ":" : ": ";
        if (indented)
            m_indent_unit.assign(static_cast<std::size_t>(std::max(0, *options.indent)), ' ');
    }

    // `level` is the number of containers around `v`, 0 for the root. It bounds the recursion and
    // also sets the indentation. A throw can leave `out` half written.
    void write(std::string& out, const Value& v, int level)
    {
        if (level > MAX_NESTING)
            throw JsonWriteError("maximum recursion depth exceeded while encoding a JSON object");
        switch (v.type()) {
        case Value::value_t::null:
            out += "null";
            break;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Value::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Value::value_t::number_float:
            write_float(out, v.get<double>());
            break;
        case Value::value_t::string:
            append_string(out, v.get_ref<const std::string&>(), m_options.ensure_ascii);
            break;
        case Value::value_t::array:
            write_array(out, v, level);
            break;
        case Value::value_t::object:
            write_object(out, v, level);
            break;
        case Value::value_t::binary:
            throw JsonWriteError("Object of type bytes is not JSON serializable");
        case Value::value_t::discarded:
            throw JsonWriteError("a discarded value is not JSON serializable");
        }
    }

private:
    void write_float(std::string& out, double d)
    {
        if (std::isfinite(d)) {
            out += float_repr(d);
            return;
        }
        // Checked after the finite case, so allow_nan = false refuses only NaN and the infinities.
        // Below, NaN is tested first because `d > 0` is false for it and would pick "-Infinity".
        if (!m_options.allow_nan)
            throw JsonWriteError("Out of range float values are not JSON compliant");
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    }

    // With an indent of 0 the unit is empty, so the loop adds nothing and just the line break
    // remains.
    void new_line(std::string& out, int level)
    {
        out += '\n';
        for (int k = 0; k < level; ++k)
            out += m_indent_unit;
    }

    // An empty array stays "[]" even when indenting. Otherwise items sit one level deeper than the
    // brackets: [1,2] with indent 2 becomes "[", "  1,", "  2" and "]" on four lines.
    void write_array(std::string& out, const Value& v, int level)
    {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += m_item_separator;
            first = false;
            if (m_options.indent)
                new_line(out, level + 1);
            write(out, item, level + 1);
        }
        if (m_options.indent)
            new_line(out, level);
        out += ']';
    }

    // Follows the same layout as write_array, with members in the order the object iterates them.
    // Keys get the same escaping as string values.
    void write_object(std::string& out, const Value& v, int level)
    {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first)
                out += m_item_separator;
            first = false;
            if (m_options.indent)
                new_line(out, level + 1);
            append_string(out, key, m_options.ensure_ascii);
            out += m_key_separator;
            write(out, item, level + 1);
        }
        if (m_options.indent)
            new_line(out, level);
        out += '}';
    }

    // A reference, not a copy: the options must outlive the Writer. dump_json keeps to this by
    // using the Writer within a single statement.
    const JsonTextOptions& m_options;
    const char* m_item_separator;
    const char* m_key_separator;
    std::string m_indent_unit;
};

// ---- reader ----------------------------------------------------------------

// Members from which an object being read finds repeated keys by an index.
constexpr std::size_t INDEXED_OBJECT_MEMBERS = 32;

// Good for one document: neither the cursor nor the remaining value budget is ever reset.
class Reader {
public:
    Reader(std::string_view text, std::size_t max_values)
        : m_text(text)
        , m_values_left(max_values)
    {
    }

    Value parse_document()
    {
        // Must come first: fail() counts characters by their lead bytes and parse_string copies
        // bytes unchecked, so both need well-formed text. A byte-order mark is valid UTF-8, passes
        // this check and is caught by the next one.
        check_utf8();
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        skip_ws();
        Value v = parse_value(0);
        skip_ws();
        // One value is the whole document, so "1 2" is refused at char 2.
        if (m_pos != m_text.size())
            fail("Extra data", m_pos);
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& message, std::size_t byte_pos) const
    {
        // Positions count characters, not bytes; lines and columns start at 1.
        std::size_t chars = 0;
        std::size_t line = 1;
        std::size_t last_newline_char = 0;
        bool seen_newline = false;
        for (std::size_t k = 0; k < byte_pos && k < m_text.size(); ++k) {
            auto c = static_cast<unsigned char>(m_text[k]);
            // Continuation bytes (10xxxxxx) belong to a character already counted.
            if ((c & 0xC0) == 0x80)
                continue;
            if (c == '\n') {
                ++line;
                last_newline_char = chars;
                seen_newline = true;
            }
            ++chars;
        }
        std::size_t column = seen_newline ? chars - last_newline_char : chars + 1;
        throw JsonParseError(message + ": line " + std::to_string(line) + " column " + std::to_string(column)
                             + " (char " + std::to_string(chars) + ")");
    }

    // Reports a byte offset, unlike fail(), since characters cannot be counted reliably in text
    // that does not decode. `at` keeps the start of the bad sequence because `pos` has moved on.
    void check_utf8() const
    {
        std::size_t pos = 0;
        while (pos < m_text.size()) {
            const std::size_t at = pos;
            if (next_code_point(m_text, pos) < 0) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(m_text[at]));
                throw JsonParseError(std::string("'utf-8' codec can't decode byte ") + buf + " in position "
                                     + std::to_string(at) + ": invalid UTF-8 text");
            }
        }
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // The end of the text reads as NUL, which matches no token, so callers can compare without a
    // bounds check and reach their own error message.
    char peek() const { return at_end() ? '\0' : m_text[m_pos]; }

    bool starts_with(std::string_view word) const { return m_text.substr(m_pos, word.size()) == word; }

    void skip_ws()
    {
        while (!at_end()) {
            char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    // The budget is charged before the value is read, and a container counts as well as its items:
    // "[1,2]" uses three. Object keys are not charged.
    Value parse_value(int depth)
    {
        if (depth > MAX_NESTING)
            fail("Nesting too deep", m_pos);
        if (m_values_left == 0)
            fail("Too many values", m_pos);
        --m_values_left;
        char c = peek();
        switch (c) {
        case '"':
            return Value(parse_string());
        case '{':
            return parse_object(depth);
        case '[':
            return parse_array(depth);
        default:
            break;
        }
        // The words are matched as prefixes with no check of what follows. "nullx" yields null
        // here, and the caller then rejects the "x" as extra data or a missing delimiter.
        if (starts_with("null")) {
            m_pos += 4;
            return Value(nullptr);
        }
        if (starts_with("true")) {
            m_pos += 4;
            return Value(true);
        }
        if (starts_with("false")) {
            m_pos += 5;
            return Value(false);
        }
        if (starts_with("NaN")) {
            m_pos += 3;
            return Value(std::numeric_limits<double>::quiet_NaN());
        }
        if (starts_with("Infinity")) {
            m_pos += 8;
            return Value(std::numeric_limits<double>::infinity());
        }
        // Has to be tried before parse_number, which would fail on a "-" with no digit after it.
        if (starts_with("-Infinity")) {
            m_pos += 9;
            return Value(-std::numeric_limits<double>::infinity());
        }
        return parse_number();
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?
    Value parse_number()
    {
        // Scans ahead with `k` and moves m_pos only once the number's end is known.
        std::size_t start = m_pos;
        std::size_t k = m_pos;
        auto digit_at = [&](std::size_t i) { return i < m_text.size() && is_digit(m_text[i]); };
        if (k < m_text.size() && m_text[k] == '-')
            ++k;
        // Whatever starts no value ends up here, including empty text and a stray "]", hence the
        // general message.
        if (!digit_at(k))
            fail("Expecting value", start);
        // A leading zero stands alone: "012" reads as 0 and leaves "12" for the caller to refuse.
        if (m_text[k] == '0') {
            ++k;
        } else {
            while (digit_at(k))
                ++k;
        }
        bool is_float = false;
        // The point is taken only with a digit behind it, so "1." reads as the integer 1 and the
        // "." is left over.
        if (k < m_text.size() && m_text[k] == '.' && digit_at(k + 1)) {
            is_float = true;
            ++k;
            while (digit_at(k))
                ++k;
        }
        if (k < m_text.size() && (m_text[k] == 'e' || m_text[k] == 'E')) {
            // `e` looks past an optional sign, and `k` follows only if a digit is there. "1e+"
            // therefore reads as 1 with "e+" left over.
            std::size_t e = k + 1;
            if (e < m_text.size() && (m_text[e] == '+' || m_text[e] == '-'))
                ++e;
            if (digit_at(e)) {
                is_float = true;
                k = e;
                while (digit_at(k))
                    ++k;
            }
        }
        m_pos = k;
        std::string_view text = m_text.substr(start, k - start);
        if (!is_float) {
            if (text.front() == '-') {
                std::int64_t i = 0;
                auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
                // Fails on overflow, as the unsigned case below does, and the text then falls
                // through to parse_float: 18446744073709551615 stays an integer,
                // 18446744073709551616 becomes a float.
                if (ec == std::errc() && ptr == text.data() + text.size())
                    return Value(i);
            } else {
                std::uint64_t u = 0;
                auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
                if (ec == std::errc() && ptr == text.data() + text.size())
                    return Value(u);
            }
        }
        return Value(parse_float(text));
    }

    // Reads four hex digits at `at`; -1 when they are not all there.
    long read_hex4(std::size_t at) const
    {
        if (at + 4 > m_text.size())
            return -1;
        long v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            int h = hex_digit_value(m_text[k]);
            if (h < 0)
                return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // Expects the cursor on the opening quote and leaves it after the closing one. Bytes outside
    // escapes are copied one by one, which keeps multi-byte characters whole.
    std::string parse_string()
    {
        std::size_t begin = m_pos; // the opening quote
        ++m_pos;
        std::string out;
        while (true) {
            if (at_end())
                fail("Unterminated string starting at", begin);
            char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                return out;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("Invalid control character at", m_pos);
            if (c != '\\') {
                out += c;
                ++m_pos;
                continue;
            }
            if (m_pos + 1 >= m_text.size())
                fail("Unterminated string starting at", begin);
            char e = m_text[m_pos + 1];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long unit = read_hex4(m_pos + 2);
                if (unit < 0)
                    fail("Invalid \\uXXXX escape", m_pos + 1);
                m_pos += 6;
                auto cp = static_cast<std::uint32_t>(unit);
                if (cp >= 0xD800 && cp <= 0xDBFF && starts_with("\\u")) {
                    long low = read_hex4(m_pos + 2);
                    if (low < 0)
                        fail("Invalid \\uXXXX escape", m_pos + 1);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                        m_pos += 6;
                    }
                }
                // A lone surrogate has no UTF-8 form.
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = REPLACEMENT;
                append_utf8(out, cp);
                continue;
            }
            default:
                fail("Invalid \\escape", m_pos);
            }
            m_pos += 2;
        }
    }

    Value parse_object(int depth)
    {
        ++m_pos; // '{'
        Value obj = Value::object();
        skip_ws();
        // An empty object is accepted only here, before the loop. After a comma a key is required,
        // so {"a":1,} fails.
        if (peek() == '}') {
            ++m_pos;
            return obj;
        }
        // A repeated key keeps its first place and takes the last value. The
        // map finds a key by walking its members, so a large object keeps an
        // index of its keys: a text of many keys costs linear time, not square.
        auto& members = static_cast<Value::object_t::Container&>(obj.get_ref<Value::object_t&>());
        // Maps a key to its position in `members`; positions stay valid when the container grows
        // and moves its elements.
        std::unordered_map<std::string, std::size_t> index;
        while (true) {
            if (peek() != '"')
                fail("Expecting property name enclosed in double quotes", m_pos);
            std::string key = parse_string();
            skip_ws();
            if (peek() != ':')
                fail("Expecting ':' delimiter", m_pos);
            ++m_pos;
            skip_ws();
            Value value = parse_value(depth + 1);
            if (members.size() < INDEXED_OBJECT_MEMBERS) {
                obj[key] = std::move(value);
            } else {
                // Built once, when the object first holds INDEXED_OBJECT_MEMBERS members. From
                // then on each new key goes through the index, which keeps the two in step.
                if (index.empty())
                    for (std::size_t i = 0; i < members.size(); ++i)
                        index.emplace(members[i].first, i);
                // One call both looks the key up and registers it under the slot emplace_back
                // fills next: the 33rd distinct key gets 32. The index takes a copy, so `key` can
                // still be moved from.
                const auto [at, added] = index.emplace(key, members.size());
                if (added)
                    members.emplace_back(std::move(key), std::move(value));
                else
                    members[at->second].second = std::move(value);
            }
            skip_ws();
            if (peek() == '}') {
                ++m_pos;
                return obj;
            }
            if (peek() != ',')
                fail("Expecting ',' delimiter", m_pos);
            ++m_pos;
            skip_ws();
        }
    }

    // As with objects, "]" right after "[" is accepted only before the loop; in "[1,]" parse_value
    // meets the bracket and fails with "Expecting value".
    Value parse_array(int depth)
    {
        ++m_pos; // '['
        Value arr = Value::array();
        skip_ws();
        if (peek() == ']') {
            ++m_pos;
            return arr;
        }
        while (true) {
            arr.push_back(parse_value(depth + 1));
            skip_ws();
            if (peek() == ']') {
                ++m_pos;
                return arr;
            }
            if (peek() != ',')
                fail("Expecting ',' delimiter", m_pos);
            ++m_pos;
            skip_ws();
        }
    }

    // A view of the caller's text, which must stay alive while the Reader is used.
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_values_left;
};

} // namespace

std::string dump_json(const Value& value, const JsonTextOptions& options)
{
    std::string out;
    Writer(options).write(out, value, 0);
    return out;
}

// The returned Value owns its strings, so `text` may go away afterwards.
Value parse_json(std::string_view text, std::size_t max_values)
{
    return Reader(text, max_values).parse_document();
}

} // namespace corvanta::util
