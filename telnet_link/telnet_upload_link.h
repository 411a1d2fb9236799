#pragma once
// Where the Telnet component and the transfer meet: the transfer's UploadLink over a real
// TTelnet, for every program that uploads to a board (the window, the command-line
// uploader, upload-bench, the end-to-end tests). No Qt.
#include "telnet/telnetclient.h"
#include "upload/transfer.h"

// UploadLink over the real component: every call passes straight through.
class TelnetUploadLink : public UploadLink {
 public:
  explicit TelnetUploadLink(TTelnet& telnet) : telnet_(telnet) {}
  bool IsConnected() override;
  void OpenConnection(int timeoutMs) override;
  void WriteText(const Bytes& text) override;
  void SendChar(char c) override;
  void CloseConnection() override;
  void CatchUpWithReader(int limitMs) override;

 private:
  TTelnet& telnet_;
};
