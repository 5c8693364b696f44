// Where Save block and Load block ask for a file: the Qt file dialogs, or a test's stand-in that
// answers at once and notes where the dialog would have started.
#pragma once

#include <QDate>
#include <QString>

#include "block_file.h"

class QWidget;

namespace pemaro {

class BlockFileDialogs {
 public:
  virtual ~BlockFileDialogs() = default;
  // The file to save to, the dialog opened at `suggested` (a folder and a file name); empty when
  // the user chose none.
  virtual QString saveFileName(QWidget* parent, const QString& suggested) = 0;
  // The file to load, the dialog opened in `folder`; empty when the user chose none.
  virtual QString openFileName(QWidget* parent, const QString& folder) = 0;
};

// The platform's own file dialogs where Qt has them. An existing file is never replaced, so
// Save asks nothing about overwriting it: writing refuses it.
class QtBlockFileDialogs final : public BlockFileDialogs {
 public:
  QString saveFileName(QWidget* parent, const QString& suggested) override;
  QString openFileName(QWidget* parent, const QString& folder) override;
};

// The name Save offers: port, edition and date ("COM33-KB-2027-01-01.json"), each part only when
// the block has it. The date is the read's, else `today`.
QString suggestedBlockFileName(const BlockFile& file, const QDate& today);

// The name the user gave, with ".json" added when it has no suffix of its own.
QString withBlockFileSuffix(const QString& path);

}  // namespace pemaro
