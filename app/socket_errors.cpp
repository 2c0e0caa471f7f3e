// Qt socket errors as WinSock numbers and texts (table in the header).
#include "socket_errors.h"

// Each listed Qt error maps to one WinSock number and system text; every other value,
// UnknownSocketError included, falls to 10022.
WinSockError ToWinSockError(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::HostNotFoundError:
      return {11001, QStringLiteral("No such host is known")};
    case QAbstractSocket::ConnectionRefusedError:
      return {10061, QStringLiteral("No connection could be made because the target machine actively refused it")};
    // The timeout text is one system sentence split over three literals, which the compiler joins
    // into one.
    case QAbstractSocket::SocketTimeoutError:
      return {10060, QStringLiteral("A connection attempt failed because the connected party did not properly "
                                    "respond after a period of time, or established connection failed because "
                                    "connected host has failed to respond")};
    case QAbstractSocket::RemoteHostClosedError:
      return {10054, QStringLiteral("An existing connection was forcibly closed by the remote host")};
    case QAbstractSocket::AddressInUseError:
      return {10048, QStringLiteral("Only one usage of each socket address (protocol/network address/port) is "
                                    "normally permitted")};
    case QAbstractSocket::SocketAccessError:
      return {10013, QStringLiteral("An attempt was made to access a socket in a way forbidden by its access "
                                    "permissions")};
    case QAbstractSocket::SocketAddressNotAvailableError:
      return {10049, QStringLiteral("The requested address is not valid in its context")};
    case QAbstractSocket::NetworkError:
      return {10051, QStringLiteral("A socket operation was attempted to an unreachable network")};
    case QAbstractSocket::SocketResourceError:
      return {10055, QStringLiteral("An operation on a socket could not be performed because the system lacked "
                                    "sufficient buffer space or because a queue was full")};
    // Errors with no listed mapping, for example ProxyConnectionRefusedError or OperationError,
    // report an invalid argument.
    default:
      return {10022, QStringLiteral("An invalid argument was supplied")};
  }
}

// Text first, then number: HostNotFoundError with api "connect" gives "Windows socket error: No
// such host is known (11001), on API 'connect'".
QString WindowsSocketError(QAbstractSocket::SocketError error, const QString& api) {
  const WinSockError e = ToWinSockError(error);
  // The text is substituted before the number; none of the mapped texts contains a % marker for
  // the later arg calls to replace.
  return QStringLiteral("Windows socket error: %1 (%2), on API '%3'").arg(e.text).arg(e.code).arg(api);
}

QString AsynchronousSocketError(QAbstractSocket::SocketError error) {
  // Only the number: ConnectionRefusedError gives "Asynchronous socket error 10061".
  return QStringLiteral("Asynchronous socket error %1").arg(ToWinSockError(error).code);
}

// Fixed text, not tied to any socket error, for a link without a host.
QString NoAddressSpecified() { return QStringLiteral("No address specified"); }
