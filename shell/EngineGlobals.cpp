// The engine's global objects, in construction order (destroyed in reverse). Constructors only
// set up memory; nothing starts before main decides the mode. Later services add their object
// here, at its place in the order: account service, admin, DNS, FTP, HTTP, port mapping, News,
// POP3, housekeeping, SMTP, SOCKS, Telnet, then the objects below. The control service, which
// the lower floors send their events through, is core's own (core/ServiceControl.cpp) and is
// built before these.
#include "core/ServiceControlClient.h"
#include "relay/ServiceDNS.h"
#include "relay/ServiceFTP.h"
#include "relay/ServiceMAP.h"
#include "relay/ServiceNews.h"
#include "relay/ServicePOP3.h"
#include "relay/ServiceSMTP.h"
#include "relay/ServiceSocks5.h"
#include "relay/ServiceTelnet.h"
#include "shell/NTService.h"
#include "shell/ServiceRegister.h"

CServiceDNS g_ServiceDNS;
CServiceFTP g_ServiceFTP;
CServiceRegister g_ServiceRegister;
CServiceMAP g_ServiceMAP;
CServiceNews g_ServiceNews;
CServicePOP3 g_ServicePOP3;
CServiceSMTP g_ServiceSMTP;
CServiceSocks5 g_ServiceSocks5;
CServiceTelnet g_ServiceTelnet;
CNTService g_NTService;
CServiceControlClient g_ServiceControlClient;
