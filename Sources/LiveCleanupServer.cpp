#include "LiveCleanupServer.h"

#include "CleanupServer.h"

bool LiveCleanupServer::isRunning() const { return CleanupServer::shared().supervisor().childPid() != 0; }
QString LiveCleanupServer::modelPath() const { return CleanupServer::shared().currentConfig().model; }
quint16 LiveCleanupServer::port() const { return quint16(CleanupServer::shared().currentConfig().port); }
void LiveCleanupServer::ensureRunning() { CleanupServer::shared().ensureRunning(); }
