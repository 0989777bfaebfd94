// Message boxes and beeps of a server that has no desktop.
//
// A message box does not wait for anyone: it is reported and the caller goes
// on as if OK had been pressed. Each box is one line "<caption>: <text>" on
// standard error and, when TQX_ALERT_LOG names a file, one line
// "box<TAB><caption><TAB><text>" appended to that file. A beep takes its full
// duration and is reported as "beep<TAB><hertz><TAB><milliseconds>" the same
// two ways. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tqx::platform {

void ShowMessageBox(std::string_view caption, std::string_view text);
void Beep(uint32_t hertz, uint32_t milliseconds);

}  // namespace tqx::platform
