/*
 * Gathers the PNG files that exist for eight fixed sizes into one QIcon and falls back to the
 * desktop's icon theme when it found none.
 */
#include "app/ApplicationIcon.h"

#include <string>

#include <QFile>
#include <QString>

namespace lumenfold::app {

QIcon applicationIcon(const std::filesystem::path& executableDirectory) {
    // parent_path() drops the last folder, so /usr/bin leads to /usr/share/icons/hicolor.
    const std::filesystem::path theme =
        executableDirectory.parent_path() / "share" / "icons" / "hicolor";
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const QString file = QFile::decodeName((theme / folder / "apps" / "lumenfold.png").c_str());
        if (QFile::exists(file)) {
            icon.addFile(file, QSize(size, size));
        }
    }
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("lumenfold")) : icon;
}

}  // namespace lumenfold::app
