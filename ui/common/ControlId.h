#pragma once

namespace lumenfold::ui {

/// Name of the integer property that carries a control's identifier in every window.
inline constexpr char kControlIdProperty[] = "controlId";

}  // namespace lumenfold::ui
