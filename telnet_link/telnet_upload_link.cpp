/*
 * Forwards each UploadLink call unchanged to the TTelnet it was given, so the transfer drives a
 * real connection; CatchUpWithReader's result is dropped.
 */
#include "telnet_link/telnet_upload_link.h"

bool TelnetUploadLink::IsConnected() { return telnet_.IsConnected(); }
void TelnetUploadLink::OpenConnection(int timeoutMs) { telnet_.OpenConnection(timeoutMs); }
void TelnetUploadLink::WriteText(const Bytes& text) { telnet_.WriteText(text); }
void TelnetUploadLink::SendChar(char c) { telnet_.SendChar(c); }
void TelnetUploadLink::CloseConnection() { telnet_.CloseConnection(); }
void TelnetUploadLink::CatchUpWithReader(int limitMs) { telnet_.CatchUpWithReader(limitMs); }
