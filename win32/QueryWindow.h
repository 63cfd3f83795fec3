#pragma once

#include <windows.h>

#include <string>

namespace lumenfold::win32 {

/// Posted by the search thread to the query window; lParam owns an EvidenceQueryResult.
inline constexpr UINT WM_QUERY_RESULT = WM_APP + 1;

/// The evidence query window (class QuillmarkQueryWindow) over owner, modal, on a copy of the
/// data directory: searches on a thread of its own (one at a time; results arrive as
/// WM_QUERY_RESULT), lists, opens, shows in Explorer and saves copies. Returns when it is
/// closed; a running search is stopped and joined and queued results are destroyed.
void runQueryWindow(HWND owner, HINSTANCE instance, std::string dataDirectory);

}  // namespace lumenfold::win32
