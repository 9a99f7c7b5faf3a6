/*
 * Answers the two Hue lookups of the settings page by translating loosely shaped JSON from the
 * network into the common reply envelope. Each view calls the hue layer and hands the result to
 * its own reply function, which picks out the expected members and chooses the message and status.
 * Replies of an unexpected shape are thrown as exceptions inside those functions and become a 500
 * in the view. The address for the key request is first checked against the settings form's own
 * rule and then normalized, before the bridge is contacted.
 */
#include "views/hue_search_views.h"

#include <cctype>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>

#include "util/interpolate.h"
#include "util/json_text.h"
#include "util/message_id.h"
#include "web/api_response.h"
#include "web/forms/settings_form.h"
#include "web/i18n/translator.h"

namespace corvanta::views {

namespace {

using util::Value;

web::i18n::Translator translator_for(const web::Request& request)
{
    return web::i18n::shipped_catalogues().translator(request.language_code);
}

web::Response failure(std::string text, int status)
{
    return web::api_response({.data = std::nullopt, .error = std::move(text), .status = status});
}

web::Response success(std::string_view key, const std::string& value)
{
    Value data = Value::object();
    data[std::string(key)] = value;
    return web::api_response({.data = std::move(data), .error = std::nullopt});
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A whole number of seconds, or none for text of any other shape.
std::optional<std::int64_t> whole_seconds(std::string_view text)
{
    // Only the outer blanks are dropped; one between the sign and the digits, as in "- 5", makes
    // the text unusable.
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        // The cast matters: std::isdigit is undefined for a negative char, which bytes outside
        // ASCII can be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and gives the largest 64-bit value, while an 8 lowers the
        // limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The magnitude never exceeds the positive maximum, so negating it cannot overflow. The price
    // is that the lowest 64-bit value is refused as too large.
    return negative ? -value : value;
}

// The pattern and the message of the settings form's address input, so that
// this check and the page's input never disagree.
struct AddressRule {
    std::string pattern;
    std::string message;
};

// Builds the form just to read the attributes of its address input. The message is translated only
// when the attribute is marked translatable; the pattern is taken as it stands.
AddressRule address_rule(const web::i18n::Translator& translator)
{
    const web::forms::AppSettingsForm form(translator);
    AddressRule rule;
    for (const auto& attribute : form.field("hue_ip").widget().attrs()) {
        const std::string value = attribute.value.value_or("");
        if (attribute.name == "pattern")
            rule.pattern = value;
        else if (attribute.name == "data-validation-message")
            rule.message = attribute.translatable ? translator(value) : value;
    }
    return rule;
}

// The address with each part written without leading zeros: the check lets
// "192.168.001.020" through, meaning 192.168.1.20, where an address reader
// would take "020" for octal or refuse it.
std::string decimal_address(const std::string& address)
{
    std::string out;
    std::size_t start = 0;
    // The last part ends at the text's end, which sets start to size + 1 and ends the loop.
    while (start <= address.size()) {
        std::size_t end = address.find('.', start);
        if (end == std::string::npos)
            end = address.size();
        if (!out.empty())
            out += '.';
        // std::stoi reads base 10 by default, so "020" gives 20. It throws on an empty part, so
        // the address must have passed the pattern check first.
        out += std::to_string(std::stoi(address.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// The text of `key` in `object`; throws with a description when it is missing
// or not a text.
const std::string& text_member(const Value& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw std::runtime_error(std::string("'") + key + "' is missing");
    if (!found->is_string())
        throw std::runtime_error(std::string("'") + key + "' is not a text");
    return found->get_ref<const std::string&>();
}

web::Response discovery_reply(const Value& result, const web::i18n::Translator& translator)
{
    // value() falls back to false only when the key is missing; a result that is not an object, or
    // a "success" that is not a boolean, throws and ends as a 500.
    if (result.value("success", false))
        return success("hue_ip", text_member(result, "hue_ip"));
    const auto code = result.find("error_code");
    if (code != result.end() && code->is_number() && *code == 429) {
        const auto retry = result.find("retry_after");
        std::optional<std::string_view> waiting;
        // The view points into `result`, which stays alive for the whole call. A waiting time sent
        // as a number is not used and leads to the message without a time.
        if (retry != result.end() && retry->is_string())
            waiting = retry->get_ref<const std::string&>();
        const RetryAfter split = format_retry_after(waiting);
        // Minutes and seconds are set together or not at all, so testing one is enough to
        // dereference both below.
        if (!split.minutes)
            return failure(
                translator(N_("You can only search for the Hue Bridge every 15 minutes, please try again later.")),
                429);
        const std::string text = translator(N_("You can only search for the Hue Bridge every 15 minutes, please "
                                               "try again in %(minutes)d minutes and %(seconds)d seconds."));
        return failure(util::interpolate(text, Value{{"minutes", *split.minutes}, {"seconds", *split.seconds}}), 429);
    }
    return failure(translator(N_("No Hue Bridge found. Are you on the same WiFi?")), 400);
}

web::Response registration_reply(const Value& reply, const web::i18n::Translator& translator)
{
    // Only the first entry of the array is evaluated, and an "error" in it takes precedence over a
    // "success".
    if (!reply.is_array() || reply.empty() || !reply.front().is_object())
        throw std::runtime_error("Unexpected reply from the Hue Bridge");
    const Value& entry = reply.front();
    if (const auto error = entry.find("error"); error != entry.end()) {
        // For an error that is not an object, end() merely gives `type` a value; the next test
        // rejects that case before looking at it.
        const auto type = error->is_object() ? error->find("type") : error->end();
        if (!error->is_object() || type == error->end())
            throw std::runtime_error("The Hue Bridge's error has no type");
        if (type->is_number() && *type == 101)
            return failure(translator(N_("Please press the link button on your Hue Bridge first")), 400);
        if (type->is_number() && *type == 102)
            return failure(translator(N_("Could not connect to Hue Bridge. Check you are on the same network and "
                                         "the IP address is correct.")),
                400);
        // Any other type, including one that is not a number, gets the general message.
        return failure(translator(N_("An error occurred with your Hue Bridge while registering the API key")), 400);
    }
    if (const auto granted = entry.find("success"); granted != entry.end()) {
        if (!granted->is_object())
            throw std::runtime_error("The Hue Bridge's success entry is not a mapping");
        return success("hue_api_key", text_member(*granted, "username"));
    }
    throw std::runtime_error("Unexpected reply from the Hue Bridge");
}

} // namespace

RetryAfter format_retry_after(std::optional<std::string_view> retry_after)
{
    if (!retry_after)
        return {};
    const auto total = whole_seconds(*retry_after);
    if (!total)
        return {};
    // Division truncates toward zero, so a negative total needs the correction below: -90 gives -1
    // and -30, which becomes -2 minutes and 30 seconds. A total of 90 gives 1 and 30 directly.
    std::int64_t minutes = *total / 60;
    std::int64_t seconds = *total % 60;
    if (seconds < 0) {
        minutes -= 1;
        seconds += 60;
    }
    return {minutes, seconds};
}

web::Response search_for_hue_ip(web::Request& request, const HueSearchConfig& config)
{
    try {
        // The discovery result is a temporary that lives until the reply is complete, so the
        // references taken into it remain valid.
        return discovery_reply(hue::find_hue_ip(config.discovery), translator_for(request));
    } catch (const std::exception& error) {
        return failure(error.what(), 500);
    }
}

web::Response search_for_hue_api_key(web::Request& request, const HueSearchConfig& config)
{
    if (request.method != "POST")
        return web::method_not_allowed_json();
    try {
        const auto translator = translator_for(request);
        const Value body = util::parse_json(request.body);
        if (!body.is_object())
            throw std::runtime_error("The request body is not a JSON object");
        // Refers into `body`, which therefore has to stay in scope until the address has been
        // used.
        const std::string& address = text_member(body, "hue_ip");
        const AddressRule rule = address_rule(translator);
        // regex_match demands that the whole text fits, as a browser does for an input's pattern
        // attribute.
        if (!std::regex_match(address, std::regex(rule.pattern)))
            return failure(rule.message, 400);
        const std::string host = decimal_address(address);
        const std::string target = config.bridge_port ? host + ":" + std::to_string(*config.bridge_port) : host;
        return registration_reply(hue::register_hue_api_key_on_hub(target, config.discovery), translator);
    } catch (const std::exception& error) {
        return failure(error.what(), 500);
    }
}

web::ViewMap hue_search_views(HueSearchConfig config)
{
    // Both handlers keep the configuration alive after this function returns.
    auto shared = std::make_shared<const HueSearchConfig>(std::move(config));
    web::ViewMap views;
    views["search_for_hue_ip"] = [shared](web::Request& request) { return search_for_hue_ip(request, *shared); };
    views["search_for_hue_api_key"] = [shared](web::Request& request) {
        return search_for_hue_api_key(request, *shared);
    };
    return views;
}

} // namespace corvanta::views
