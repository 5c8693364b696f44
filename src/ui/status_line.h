// The line below the window's controls: the port in use with its device and adapter, and where
// the values shown came from. Each fact keeps a line of its own, shortened in the middle when it
// is wider than the window; a screen reader hears both in full whenever they change.
#pragma once

#include <QDateTime>
#include <QLabel>
#include <optional>

#include "status_words.h"
#include "transfer_job.h"

namespace pemaro {

class StatusLine final : public QLabel {
  Q_OBJECT
 public:
  explicit StatusLine(int width, QWidget* parent = nullptr);

  void setFacts(const QString& port, const QString& source);
  // Both facts in full, as a screen reader hears them.
  QString fullText() const { return accessibleName(); }

 private:
  QString port_;
  QString source_;
};

// What a finished write left the values shown as; nothing when no write packet went out, so the
// values are still what they were before.
std::optional<ShownSource> sourceAfterWrite(const JobResult& result, const QDateTime& at);

}  // namespace pemaro
