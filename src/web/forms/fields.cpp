/*
 * Turns raw posted values into cleaned ones and reports problems by appending translated messages
 * to a list. The text fields share CharField::clean_text, which strips and then tests presence and
 * length; the address and secret fields add their own steps around it, while choices and check
 * boxes read the raw value themselves. A value comes back even when a check has failed, so a
 * caller must look at the list before using it.
 */
#include "web/forms/fields.h"

#include <algorithm>

#include "data/converters.h"
#include "util/interpolate.h"
#include "util/message_id.h"
#include "util/unicode.h"

namespace corvanta::web::forms {

namespace {

constexpr const char* REQUIRED = N_("This field is required.");
// Placeholders are filled in after translation, so a translated text must keep their names.
constexpr const char* MAX_LENGTH = N_("Ensure this value has at most %(limit_value)d characters (it has %(show_value)d).");
constexpr const char* INVALID_CHOICE = N_("Select a valid choice. %(value)s is not one of the available choices.");
constexpr const char* INVALID_ADDRESS = N_("Enter a valid %(protocol)s address.");
constexpr const char* BOTH_PROTOCOLS = N_("IPv4 or IPv6");
constexpr const char* INVALID_IPV6 = N_("This is not a valid IPv6 address.");

HtmlAttributes with_max_length(HtmlAttributes attrs, std::optional<std::size_t> max_length)
{
    if (max_length)
        set_attribute(attrs, {"maxlength", std::to_string(*max_length)});
    return attrs;
}

// Runs while CharField's base initialiser is evaluated, before Field takes ownership. The widget
// must not be null, since its attributes are read at once.
std::unique_ptr<Widget> add_max_length(std::unique_ptr<Widget> widget, std::optional<std::size_t> max_length)
{
    widget->attrs() = with_max_length(widget->attrs(), max_length);
    return widget;
}

} // namespace

Field::Field(std::string label, std::string help_text, bool required, std::unique_ptr<Widget> widget)
    : m_label(std::move(label))
    , m_help_text(std::move(help_text))
    , m_required(required)
    , m_widget(std::move(widget))
{
}

Field::~Field() = default;

CharField::CharField(std::string label, std::string help_text, bool required, std::optional<std::size_t> max_length,
    std::unique_ptr<Widget> widget)
    : Field(std::move(label), std::move(help_text), required, add_max_length(std::move(widget), max_length))
    , m_max_length(max_length)
{
}

std::string CharField::clean_text(const FormValue& raw, const i18n::Translator& translator, ErrorList& errors) const
{
    // Stripping comes first, so a text of blanks alone counts as missing.
    const std::string text = util::strip(value_text(raw));
    if (text.empty()) {
        if (required())
            errors.push_back(translator.gettext(REQUIRED));
        // An empty optional value ends here without an error.
        return text;
    }
    if (m_max_length) {
        // Counts code points, not bytes, so an accented letter stored as two bytes counts once.
        // Text over the limit is reported but returned uncut.
        const std::size_t length = util::code_point_count(text);
        if (length > *m_max_length)
            errors.push_back(util::interpolate(
                translator.gettext(MAX_LENGTH), {{"limit_value", *m_max_length}, {"show_value", length}}));
    }
    return text;
}

FormValue CharField::clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const
{
    return clean_text(input.raw, translator, errors);
}

// `choices` goes to Select unmoved because the base is built before m_choices; moving it there
// would leave the list used by clean empty.
ChoiceField::ChoiceField(
    std::string label, std::string help_text, bool required, std::vector<Choice> choices, HtmlAttributes attrs)
    : Field(std::move(label), std::move(help_text), required, std::make_unique<Select>(choices, std::move(attrs)))
    , m_choices(std::move(choices))
{
}

FormValue ChoiceField::clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const
{
    // The text is not stripped, so it has to equal a choice's value exactly, blanks included.
    const std::string value = value_text(input.raw);
    if (value.empty()) {
        if (required())
            errors.push_back(translator.gettext(REQUIRED));
        return value;
    }
    const bool known = std::any_of(m_choices.begin(), m_choices.end(), [&](const Choice& c) { return c.value == value; });
    if (!known)
        errors.push_back(util::interpolate(translator.gettext(INVALID_CHOICE), {{"value", value}}));
    return value;
}

BooleanField::BooleanField(std::string label, std::string help_text, bool required, HtmlAttributes attrs)
    : Field(std::move(label), std::move(help_text), required, std::make_unique<CheckboxInput>(std::move(attrs)))
{
}

FormValue BooleanField::clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const
{
    bool state = false;
    // Posted text is false when it is empty, "0" or "false" in any letter case; other text, such
    // as "on", is true.
    if (const auto* text = std::get_if<std::string>(&input.raw)) {
        const std::string lowered = util::to_lower(*text);
        state = !(text->empty() || lowered == "false" || lowered == "0");
    } else {
        state = value_bool(input.raw);
    }
    if (!state && required())
        errors.push_back(translator.gettext(REQUIRED));
    return state;
}

// Inside this class MAX_LENGTH is the class constant 39, which hides the message of the same name
// at the top of the file.
IpAddressField::IpAddressField(std::string label, std::string help_text, bool required, std::unique_ptr<Widget> widget)
    : CharField(std::move(label), std::move(help_text), required, MAX_LENGTH, std::move(widget))
{
}

FormValue IpAddressField::clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const
{
    const std::string text = util::strip(value_text(input.raw));
    // IPv4 text has no colon, so one colon is enough to choose the IPv6 path. That path returns
    // early, so a bad text gets one message, not a second from the checks below.
    if (text.find(':') != std::string::npos) {
        // An IPv6 text is checked, and compressed, before anything else.
        if (util::code_point_count(text) > MAX_LENGTH || !data::is_valid_ipv46_address(text)) {
            errors.push_back(translator.gettext(INVALID_IPV6));
            return text;
        }
        return data::ip_to_db(text).value_or(text);
    }
    std::string address = clean_text(text, translator, errors);
    // Text of 40 characters that is no address gets two messages, one for its length and one from
    // here.
    if (!address.empty() && !data::is_valid_ipv46_address(address))
        errors.push_back(util::interpolate(
            translator.gettext(INVALID_ADDRESS), {{"protocol", translator.gettext(BOTH_PROTOCOLS)}}));
    return address;
}

// Passes false for `required`: an empty input means that the stored value is kept, so it must not
// raise an error.
StoredSecretField::StoredSecretField(
    std::string label, std::string help_text, std::size_t max_length, HtmlAttributes attrs)
    : CharField(std::move(label), std::move(help_text), false, max_length,
        std::make_unique<StoredSecretInput>(std::move(attrs)))
{
}

FormValue StoredSecretField::clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const
{
    // Typed text is tested before the clear box, so it wins when both are sent. Text over the
    // limit also returns here, with its error already in the list.
    std::string typed = clean_text(input.raw, translator, errors);
    if (!typed.empty())
        return typed;
    if (StoredSecretInput::clear_requested(input.data, input.name))
        return std::string();
    // The cleaned value is then the starting secret itself, so saving it writes back what was
    // there.
    return value_text(input.initial);
}

} // namespace corvanta::web::forms
