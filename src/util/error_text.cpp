/*
 * Rethrows a stored exception to find out its type and gives back its message.
 */
#include "util/error_text.h"

namespace corvanta::util {

std::string error_text(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace corvanta::util
