#pragma once
// One run of the port-mapping service, from its start to the end of its listen loop: the map
// table as it was at the start, and the socket of each entry.
//
// The table is a snapshot: the port-map editor may change the settings while the service runs,
// and the service always starts again after a change. UDP entry sockets are shared with the
// reply pumps, which answer from them; they close with the last holder of the run. TCP
// listeners close as soon as the listen loop ends, so that a new run can bind them again.
//
// A run's end is an event of its own, which the reply pumps wait on beside their sockets: it
// stays signalled, so a pump of this run ends even when the service has started again already
// (the service's own stop event is cleared by that start).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/OwnEndpointRegistration.h"
#include "core/Settings.h"
#include "platform/EventSignal.h"
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

class CMapRun {
public:
    // released (optional) is called once the run's last holder lets it go.
    explicit CMapRun(std::shared_ptr<const SettingsData> settings,
                     std::function<void()> released = {});
    ~CMapRun();
    CMapRun(const CMapRun&) = delete;
    CMapRun& operator=(const CMapRun&) = delete;

    // Binds every entry in table order; TCP and HTTP listeners listen before the next entry
    // binds (with the address-reuse option, a duplicate port is found only by a listener). An
    // HTTP entry whose port an earlier HTTP entry holds shares that listener. 1, or minus the
    // local port of the entry that could not be bound (every socket is closed again then).
    int Open(std::uint32_t bindAddressNet);
    void CloseStreamListeners();
    // Marks the run ended: its end event becomes readable for good.
    void End();
    bool HasEnded() const { return m_ended.IsSignalled(); }
    int EndHandle() const { return m_ended.Handle(); }

    const SettingsData& Settings() const { return *m_settings; }
    int Count() const { return static_cast<int>(m_sockets.size()); }
    const PortMapEntry& Entry(int index) const { return m_settings->MapEntries[index]; }
    SOCKET EntrySocket(int index) const { return m_sockets[index].Get(); }
    bool IsDatagramEntry(int index) const { return Entry(index).Type == PORTMAP_UDP; }
    // The open listeners of the TCP and HTTP entries (an HTTP entry that shares an earlier
    // entry's port has none of its own).
    std::vector<SOCKET> StreamListeners() const;
    bool HasDatagramEntries() const;
    // The first TCP or HTTP entry on local port, or -1 (a connection never arrives on UDP).
    int FindStreamEntry(int port) const;

private:
    void CloseAll();

    std::shared_ptr<const SettingsData> m_settings;
    std::vector<UniqueDescriptor> m_sockets;
    std::vector<COwnEndpointRegistration> m_endpoints; // one per socket, as it is open
    CEventSignal m_ended;
    std::function<void()> m_released;
};
