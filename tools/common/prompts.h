// The questions and messages a companion program puts to the user, as
// replaceable functions: message boxes in the program, recorded answers in tests.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>

namespace tools {

struct Prompts {
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget* parent, const QString& caption, const QString& text,
                       QMessageBox::Icon icon)>
        ask;
    // A message with an OK button.
    std::function<void(QWidget* parent, const QString& caption, const QString& text,
                       QMessageBox::Icon icon)>
        tell;

    static Prompts messageBoxes()
    {
        Prompts p;
        p.ask = [](QWidget* parent, const QString& caption, const QString& text,
                   QMessageBox::Icon icon) {
            QMessageBox box(icon, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
            return box.exec() == QMessageBox::Yes;
        };
        p.tell = [](QWidget* parent, const QString& caption, const QString& text,
                    QMessageBox::Icon icon) {
            QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
            box.exec();
        };
        return p;
    }
};

} // namespace tools
