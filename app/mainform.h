#pragma once
// The main window frmMain (TfrmMain) with its fifteen components, the handlers bound to
// them, and the module's process-wide echo state that the upload shares with its handlers.
//
// The controls sit at fixed positions in a 274 x 141 client panel inside a scroll area
// (scroll bars appear when the window is made smaller than the controls), with the status
// bar along the bottom edge at full width; the client area is 274 x 160 at start.
//
// The window is a front end of the window's core (window/window_core.h), which holds the
// handlers, the Telnet component and the echo state: the window builds its controls from
// the window's description, forwards its events to the core, and does what the core asks
// (field texts, the boxes and the file dialog through the dialog seam, the progress display,
// the time-out timer, one pass of Qt's events).
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "app/form_dialogs.h"
#include "app/settings.h"
#include "platform/bytes.h"
#include "telnet/telnetclient.h"
#include "window/window_core.h"
#include "window/window_description.h"
#include "window/window_front_end.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TGauge;
class TGIFAnimator;
class TLinkLabel;
class TSpinEdit;
class TStatusBar;

// The maker's web page that the link label opens, and the address it shows.
extern const char* const kMakerPageUrl;      // "http://www.example.com/"
extern const char* const kMakerPageCaption;  // "www.example.com"

class TfrmMain : public QWidget, private WindowFrontEnd {
  Q_OBJECT
 public:
  // `dialogs`: the boxes and the file dialog (the Qt ones when null). `executableFolder`:
  // the folder whose Parametrage.ini is used; when empty, the settings file that the
  // running executable's folder calls for (LocateSettingsFile: beside it, or per user). Runs
  // FormCreate once every component exists with its design-time values.
  explicit TfrmMain(std::unique_ptr<FormDialogs> dialogs = nullptr,
                    const QString& executableFolder = QString(), QWidget* parent = nullptr);
  ~TfrmMain() override;

 private:
  // Made before the components below, which include its Telnet component.
  std::unique_ptr<FormDialogs> dialogs_;
  QString settingsPath_;
  WindowCore core_;

 public:
  // Components, in declaration order. The window owns them all; the Telnet component is the
  // core's.
  QLineEdit* edtServer = nullptr;
  QLabel* lblServer = nullptr;
  TSpinEdit* spnedtPort = nullptr;
  QLabel* lblPort = nullptr;
  TTelnet& BoardTelnet;
  QPushButton* Envoyer = nullptr;
  TOpenDialog OpenDialog;
  TGauge* Gauge = nullptr;
  TStatusBar* StatusBar = nullptr;
  QComboBox* ComboBoxTE = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  TGIFAnimator* GIFAnimator = nullptr;
  TLinkLabel* LabelLien = nullptr;

  // The window's behaviour: handlers, echo state, wait rules.
  WindowCore& Core() { return core_; }

  QString SettingsPath() const { return settingsPath_; }
  QWidget* ClientPanel() const { return client_; }
  // The control that the window's description names `id`.
  QWidget* Control(ControlId id) const;
  QScrollArea* ScrollArea() const { return scroll_; }
  FormDialogs& Dialogs() { return *dialogs_; }
  bool UploadRunning() const { return core_.UploadRunning(); }
  bool CloseRequested() const { return core_.CloseRequested(); }

  // Places the window so that it is centred on its screen's available area.
  void CentreOnScreen();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateComponents();

  // WindowFrontEnd
  std::string FieldText(ControlId field) const override;
  void SetFieldText(ControlId field, const std::string& text) override;
  std::optional<std::vector<std::string>> RunOpenDialog(
      const OpenDialogDescription& dialog) override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void SetGaugeMax(std::int64_t max) override;
  void SetGaugeProgress(std::int64_t progress) override;
  std::int64_t GaugeProgress() const override;
  void SetPanelText(int panel, const std::string& text) override;
  void SetAnimate(bool on) override;
  void SetLinkColour(const Rgb& colour) override;
  void OpenWebPage(const std::string& url) override;
  void ProcessEvents(EventPass pass) override;
  void CloseWindow() override;

  QScrollArea* scroll_ = nullptr;
  QWidget* client_ = nullptr;
};

// The program calls these two once, after creating the application object and before
// creating the window.
// Makes the calls that the reader threads queue for the main thread run in Qt's event
// loop: a queued call posts a wake-up to the application object (InstallDeliveryWakeUp).
void InstallMainThreadWakeHook();
// Registers the compiled-in resources (":/logo.gif", ":/brelvin.ico").
void InitAppResources();

// The window font: a sans serif of 8 points, set as 11 pixels so it does not depend on
// the screen's resolution, slightly narrowed to the metrics the layout was designed for.
QFont WindowFont();
