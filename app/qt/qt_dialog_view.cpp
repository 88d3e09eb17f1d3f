/*
 * Keeps the dialog's widgets by id, so the shared commands read and enable them without knowing
 * their classes.
 */
#include "app/qt/qt_dialog_view.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

void QtDialogView::AddControl(int controlId, QWidget* control) { controls_.insert(controlId, control); }

std::string QtDialogView::ControlText(int controlId) {
    // An unknown id and a destroyed widget both give null here; every cast then fails and the text
    // stays empty.
    QWidget* control = controls_.value(controlId);
    QString text;
    if (auto* lineEdit = qobject_cast<QLineEdit*>(control)) {
        text = lineEdit->text();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        text = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        text = group->title();
    }
    return text.toStdString();
}

void QtDialogView::EnableControl(int controlId, bool enabled) {
    // The same null makes this call do nothing.
    if (QWidget* control = controls_.value(controlId)) {
        control->setEnabled(enabled);
    }
}
