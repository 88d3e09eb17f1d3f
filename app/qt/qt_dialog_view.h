#pragma once
#include <QHash>
#include <QPointer>
#include <QWidget>

#include "app/dialog_commands.h"

// The shared commands' view of the Qt dialog: the dialog's controls by id. Used on the GUI thread
// only.
class QtDialogView : public DialogView {
public:
    // Registers a control under its id. Ids that several controls share (the group boxes) are never
    // asked for, so the last control registered under such an id wins.
    void AddControl(int controlId, QWidget* control);

    // The text of a text box, label or button, UTF-8; an empty text for an unknown id.
    std::string ControlText(int controlId) override;
    void EnableControl(int controlId, bool enabled) override;

private:
    QHash<int, QPointer<QWidget>> controls_;
};
