#pragma once

#include <functional>
#include <string>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace lumenfold::ui {

/// Opens path with the desktop's associated program; false when nothing could be started.
using OpenPath = std::function<bool(const QString& path)>;
/// Shows a message box over owner and returns when it is closed.
using ShowMessage = std::function<void(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                       const QString& text)>;

/// "打开保存目录" of the settings and query windows: makes sure the data directory exists
/// (ensureDataDirectory), then opens it; failures in message boxes over owner.
void openDataDirectory(QWidget* owner, const std::string& directory, const OpenPath& open,
                       const ShowMessage& message);

}  // namespace lumenfold::ui
