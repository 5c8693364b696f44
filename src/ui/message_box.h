// Every message box of the program goes through a Messenger, so that tests can see what the
// user would be told, answer questions, and act while a box is open.
#pragma once

#include <QString>

class QWidget;

namespace pemaro {

// The title of the main window and of every message box.
inline constexpr char kProgramTitle[] = "PemaroSetBand";

class Messenger {
 public:
  virtual ~Messenger() = default;
  // A confirmation: OK button, no icon ("Read OK", "Write OK").
  virtual void inform(QWidget* parent, const QString& text) = 0;
  // A refusal or an error: OK button, critical icon; detail, if any, as a second paragraph.
  virtual void critical(QWidget* parent, const QString& text, const QString& detail = {}) = 0;
  // Something the user should know that stopped nothing: OK button, warning icon.
  virtual void warn(QWidget* parent, const QString& text) = 0;
  // Retry and Cancel buttons, critical icon, detail as with critical; true when the user chose Retry.
  virtual bool askRetry(QWidget* parent, const QString& text, const QString& detail = {}) = 0;
  // Yes and No buttons, warning icon, No the default; true when the user chose Yes.
  virtual bool confirm(QWidget* parent, const QString& text) = 0;
};

// Before a block kept on one port goes to the radio on another, perhaps another radio: true when
// the ports are the same, when the block names none, or when the user says Yes.
bool confirmPortOfBlock(Messenger& messenger, QWidget* parent, const QString& keptOn, const QString& inUse);

// Modal QMessageBox, placed beside its parent and the windows under it, so that the fields it
// reports on stay in view; its lines break only at blanks. Timers and serial notifications keep being
// delivered while it is open, because exec() runs a nested event loop.
class QtMessenger final : public Messenger {
 public:
  void inform(QWidget* parent, const QString& text) override;
  void critical(QWidget* parent, const QString& text, const QString& detail = {}) override;
  void warn(QWidget* parent, const QString& text) override;
  bool askRetry(QWidget* parent, const QString& text, const QString& detail = {}) override;
  bool confirm(QWidget* parent, const QString& text) override;
};

}  // namespace pemaro
