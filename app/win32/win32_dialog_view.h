#pragma once
#include "app/dialog_commands.h"

// The shared commands' view of the Win32 dialog: controls found by id in MainDialogWindow, texts
// through the Unicode functions and handed over as UTF-8.
class Win32DialogView final : public DialogView {
public:
    std::string ControlText(int controlId) override;
    void EnableControl(int controlId, bool enabled) override;
};
