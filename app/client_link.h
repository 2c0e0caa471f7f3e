// One client link to a peer station (`ClientPainel`, `ClientBascula`,
// `ClientPortaria`): a host and port, and at most one connection at a time.
// Activate() starts a connection unless one is already on its way or open
// (then nothing happens); the host is resolved and connected without
// blocking the window. The link tells its owner when the connection is up
// (the owner's connect handler sends the message), what each read brought,
// and any failure as the socket layer's text (socket_errors.h). The peer
// closes the connection after its reply; the link closes it when its owner
// has nothing to send, and cuts it when its owner gives up waiting for the
// reply (then nothing more is heard from that connection).
#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;

class ClientLink : public QObject {
  Q_OBJECT
 public:
  explicit ClientLink(const QString& name, QObject* parent = nullptr);
  ~ClientLink() override;

  void SetAddress(const QString& host, int port);
  QString Host() const { return host_; }
  int Port() const { return port_; }

  // True once the connection is established, until it closes.
  bool Active() const;
  // True from Activate() until the connection closes or fails.
  bool Busy() const { return socket_ != nullptr; }

  // Starts a connection and returns true; returns false and does nothing
  // when the link is busy. Raises "No address specified" without a host.
  bool Activate();
  // Sends one message on the open connection; Sent() follows once all of
  // it has been handed to the connection.
  void Send(const QByteArray& message);
  // Closes the connection without sending.
  void Drop();
  // Cuts the connection at once, whatever its state; its later replies
  // and errors are not heard.
  void Abort();

 signals:
  void Connected();
  void Sent();
  void Read(const QByteArray& text);
  void Failed(const QString& text);

 private:
  void SocketError();
  void Release();

  QString host_;
  int port_ = 0;
  QTcpSocket* socket_ = nullptr;
  bool established_ = false;
  bool sending_ = false;
};
