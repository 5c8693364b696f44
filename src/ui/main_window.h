// The main window: the model list, the VHF and UHF band limits, and the Write, Read and Port
// buttons in the client area, a menu bar above it and a status line below it. It owns the radio
// image and the port in use: it fills the image with its start-up limits, shows what the image
// holds and where that came from, and runs transfers and the port choice through the
// WindowGateway.
#pragma once

#include <QWidget>
#include <array>

#include "message_box.h"
#include "radio_image.h"
#include "status_line.h"
#include "window_gateway.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace pemaro {

// A plain top-level QWidget rather than a QDialog: a dialog would close on Escape and press a
// default button on Enter, neither of which the main window does; the fixed frame comes from
// the size constraint of its layout and the window flags either way.
class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // Client area in logical pixels: the window is the menu bar, this and the status line.
  static constexpr int kClientWidth = 487;
  static constexpr int kClientHeight = 224;

  MainWindow(Messenger& messenger, WindowGateway& gateway, QWidget* parent = nullptr);

  const RadioImage& image() const { return image_; }
  int port() const { return port_; }

  // The controls, for the program's tests and the screenshot tool; band 0 VHF, 1 UHF. They stand
  // in the client area, at their places within it.
  QWidget* clientArea() const { return clientArea_; }
  QMenuBar* menuBar() const { return menuBar_; }
  // The port in use and where the values shown came from; its accessible name says both in full.
  QLabel* statusLine() const { return statusLine_; }
  QLabel* modelLabel() const { return modelLabel_; }
  QComboBox* modelList() const { return modelList_; }
  QLabel* bandLabel(int band) const { return bandLabels_.at(static_cast<std::size_t>(band)); }
  QLineEdit* lowerLimitField(int band) const { return lowerFields_.at(static_cast<std::size_t>(band)); }
  QLineEdit* upperLimitField(int band) const { return upperFields_.at(static_cast<std::size_t>(band)); }
  QPushButton* writeButton() const { return writeButton_; }
  QPushButton* readButton() const { return readButton_; }
  QPushButton* portButton() const { return portButton_; }

  // Maps the window first and hands its icon to the window system straight after: the icon at
  // every size is a large transfer to the display, and made before the map it held back the
  // window's first appearance by about as long as building the window. windowIcon() is the
  // program's icon throughout.
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  // History… and About…, on the right button or the Menu key: the window keeps its layout.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void buildControls();
  void buildMenuBar();
  // Asks the gateway what port_ opens now, then shows the status line.
  void identifyPort();
  void showStatus();
  void showSource(const ShownSource& source);
  void setAccessibleTexts();
  // Shows the image's band limits in the fields and selects the edition they match.
  void showBands();
  void onModelChosen();
  void onReadClicked();
  void onWriteClicked();
  void onPortClicked();
  void onHistoryChosen();
  void onSaveBlockChosen();
  void onLoadBlockChosen();
  // What a transfer that did not succeed needs said beyond its question, over this window.
  void reportFailure(const JobResult& result);
  // What a write that went out became, unless reportFailure says it: "Write OK" only when the
  // radio was read back holding the block; otherwise the command line's words for the result.
  // False when there is nothing of the kind to say.
  bool reportWriteFate(const JobResult& result, const TransferRequest& request);

  Messenger& messenger_;
  WindowGateway& gateway_;
  RadioImage image_{};
  int port_ = 1;
  // The last block read, where and when: a saved block names them only while it is that block.
  std::optional<BlockFile> lastRead_;
  // The block last loaded from the history or a file, until the user picks an edition or a read
  // replaces it: while it is still the block shown, Write puts it back exactly as it was kept.
  std::optional<LoadedBlock> loaded_;

  PortIdentity portIdentity_;  // what port_ opened when last asked
  ShownSource source_;         // where the values shown came from

  bool decoding_ = false;  // showBands is filling the controls; the model list ignores its own events
  bool centred_ = false;

  QWidget* clientArea_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  StatusLine* statusLine_ = nullptr;
  QLabel* modelLabel_ = nullptr;
  QComboBox* modelList_ = nullptr;
  std::array<QLabel*, kBandCount> bandLabels_{};
  std::array<QLineEdit*, kBandCount> lowerFields_{};
  std::array<QLineEdit*, kBandCount> upperFields_{};
  QPushButton* writeButton_ = nullptr;
  QPushButton* readButton_ = nullptr;
  QPushButton* portButton_ = nullptr;
};

}  // namespace pemaro
