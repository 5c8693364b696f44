// The main window: the model list, the VHF and UHF band limits, and the Write, Read and Port
// buttons. It fills the radio image with its defaults when created and shows what the image
// holds; its buttons open the transfer and port dialogs through the DialogLauncher.
#pragma once

#include <QWidget>
#include <array>

#include "dialog_launcher.h"
#include "message_box.h"
#include "shared_state.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pemaro {

// A plain top-level QWidget rather than a QDialog: a dialog would close on Escape and press a
// default button on Enter, neither of which the main window does; the fixed frame comes from
// setFixedSize and the window flags either way.
class FormMain final : public QWidget {
  Q_OBJECT

 public:
  // Client area in logical pixels, 7305 x 3360 twips at 15 twips per pixel.
  static constexpr int kClientWidth = 487;
  static constexpr int kClientHeight = 224;

  FormMain(SharedState& state, Messenger& messenger, DialogLauncher& launcher,
           QWidget* parent = nullptr);

  // Shows the band block of TuneData in the band fields and selects the matching edition.
  void AnalyseBandData();

  // The controls, for the program's tests and the screenshot tool; band 0 VHF, 1 UHF.
  QLabel* LabelModel() const { return labelModel_; }
  QComboBox* ComboModel() const { return comboModel_; }
  QLabel* LabelBand(int band) const { return labelBand_.at(static_cast<std::size_t>(band)); }
  QLineEdit* TextFreqLow(int band) const { return textFreqLow_.at(static_cast<std::size_t>(band)); }
  QLineEdit* TextFreqHigh(int band) const { return textFreqHigh_.at(static_cast<std::size_t>(band)); }
  QPushButton* CommandWrite() const { return commandWrite_; }
  QPushButton* CommandRead() const { return commandRead_; }
  QPushButton* CommandComPort() const { return commandComPort_; }

 // Maps the window first and hands its icon to the window system straight after: the icon at
  // every size is a large transfer to the display, and made before the map it held back the
  // window's first appearance by about as long as building the window. windowIcon() is the
  // program's icon throughout.
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void SetAccessibleTexts();
  void Form_Load();
  void ComboModel_Click();
  void CommandRead_Click();
  void CommandWrite_Click();
  void CommandComPort_Click();

  SharedState& state_;
  Messenger& messenger_;
  DialogLauncher& launcher_;

  bool IsDecoding = false;  // the decoder is filling the controls; the model list ignores its own events
  bool centred_ = false;

  QLabel* labelModel_ = nullptr;
  QComboBox* comboModel_ = nullptr;
  std::array<QLabel*, kBandCount> labelBand_{};
  std::array<QLineEdit*, kBandCount> textFreqLow_{};
  std::array<QLineEdit*, kBandCount> textFreqHigh_{};
  QPushButton* commandWrite_ = nullptr;
  QPushButton* commandRead_ = nullptr;
  QPushButton* commandComPort_ = nullptr;
};

}  // namespace pemaro
