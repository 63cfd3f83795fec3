#pragma once

#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace lumenfold::app::rig {

/// Closes every modal message box that comes up while it lives and remembers what it said.
class MessageBoxCatcher {
  public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    MessageBoxCatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back({box->windowTitle(), box->text(), box->icon()});
                box->close();
            }
        });
        timer_.start();
    }

    std::vector<Box> boxes;

  private:
    QTimer timer_;
};

}  // namespace lumenfold::app::rig
