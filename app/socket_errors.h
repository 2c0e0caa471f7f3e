// The texts of the station's socket failures, in the form operators of the
// site know from the original platform's socket layer:
//   "Windows socket error: %s (%d), on API '%s'"  a failed call (lookup, bind, send)
//   "Asynchronous socket error %d"                 a failed connect, or an error on
//                                                  an accepted connection
//   "No address specified"                         a link without a host
// Qt's socket errors are mapped onto the WinSock numbers and system texts:
//   HostNotFoundError            11001 "No such host is known"
//   ConnectionRefusedError       10061 "No connection could be made because the target machine actively refused it"
//   SocketTimeoutError           10060 "A connection attempt failed because the connected party did not properly
//   respond after a period of time, or established connection failed because connected host has failed to respond"
//   RemoteHostClosedError        10054 "An existing connection was forcibly closed by the remote host"
//   AddressInUseError            10048 "Only one usage of each socket address (protocol/network address/port) is
//   normally permitted" SocketAccessError            10013 "An attempt was made to access a socket in a way forbidden
//   by its access permissions" SocketAddressNotAvailableError 10049 "The requested address is not valid in its context"
//   NetworkError                 10051 "A socket operation was attempted to an unreachable network"
//   SocketResourceError          10055 "An operation on a socket could not be performed because the system lacked
//   sufficient buffer space or because a queue was full" anything else                10022 "An invalid argument was
//   supplied"
#pragma once

#include <QAbstractSocket>
#include <QString>

struct WinSockError {
  int code;
  QString text;
};

WinSockError ToWinSockError(QAbstractSocket::SocketError error);

// "Windows socket error: <text> (<code>), on API '<api>'"
QString WindowsSocketError(QAbstractSocket::SocketError error, const QString& api);
// "Asynchronous socket error <code>"
QString AsynchronousSocketError(QAbstractSocket::SocketError error);
// "No address specified"
QString NoAddressSpecified();
