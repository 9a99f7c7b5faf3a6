// Process entry of the hub.
#include <string>

#include "core/app_info.h"
#include "util/thread.h"

int main()
{
    using namespace corvanta;
    util::console_line(std::string(core::APP_NAME) + " " + core::VERSION);
    util::console_line("Data folder: " + core::BACKEND_PATH().string());
    util::exit_process(0);
}
