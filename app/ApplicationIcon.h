#pragma once

#include <filesystem>

#include <QIcon>

namespace lumenfold::app {

/// The application id: the menu entry's and AppStream's name, which desktops match windows
/// against. Persisted in users' autostart folders: never change.
inline constexpr char kApplicationId[] = "org.lumenfold.Lumenfold";

/// The window's icon: the PNG sizes the build draws into ../share/icons/hicolor of the
/// executable's folder (the build tree's share/ and an installed /usr/share alike); the icon
/// theme's "lumenfold" when none is there.
QIcon applicationIcon(const std::filesystem::path& executableDirectory);

}  // namespace lumenfold::app
