#include "ui/common/OpenDataDirectory.h"

#include <optional>

#include <QFile>

#include "evidence/EvidenceFiles.h"
#include "evidence/StoreLayout.h"

namespace lumenfold::ui {

namespace {

// The shell's "no program associated" result: all a failed QDesktopServices::openUrl tells
// us is that no opener could be started.
constexpr int kOpenFailedCode = 31;

}  // namespace

void openDataDirectory(QWidget* owner, const std::string& directory, const OpenPath& open,
                       const ShowMessage& message) {
    std::string errorText;
    if (!ensureDataDirectory(directory, errorText)) {
        message(owner, QMessageBox::Warning, QStringLiteral("保存目录不可用"),
                QString::fromUtf8(errorText.data(), qsizetype(errorText.size())));
        return;
    }
    // The form the store itself uses, so "/x/a/../b" opens /x/b, the folder just made.
    const std::optional<std::filesystem::path> normal = normalDataDirectory(directory);
    const QString path = QFile::decodeName(normal->c_str());
    if (!open(path)) {
        message(owner, QMessageBox::Warning, QStringLiteral("打开保存目录失败"),
                QStringLiteral("保存目录已存在，但资源管理器无法打开（错误 %1）。\n\n%2")
                    .arg(QString::number(kOpenFailedCode), path));
    }
}

}  // namespace lumenfold::ui
