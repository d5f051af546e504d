// The windows' side of the core's window port (base/window_port.h): input boxes, the secret
// dialog, the file selector and the folder pop-up.
#pragma once

namespace qu {
class window_port;
// The XForms port; quenda_main installs it once the toolkit is up.
window_port& gui_window_port();
}  // namespace qu
