// settings.json as any program or person may have left it: reading never fails and never
// crashes, what is read is a record the program accepts, and the record written back reads as
// itself. A patch from a page is checked strictly and never crashes either, and the shortcut
// parser takes any text.

#include "app/core/json_read.h"
#include "app/core/settings.h"
#include "app/core/shortcut.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Settings defaults = Settings::defaults("/home/user/.local/share/app.mirel.Mirel/sheets");
    static_cast<void>(settings::parse_shortcut(text));
    const auto value = json_read::parse(text);
    if (!value) {
        return 0;
    }
    const Settings read = Settings::from_file_value(*value, defaults);
    const auto written = json_read::parse(settings::to_pretty_json(read));
    if (!written || Settings::from_file_value(*written, defaults) != read) {
        std::abort();
    }
    static_cast<void>(defaults.merged(*value));
    return 0;
}
