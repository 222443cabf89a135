#pragma once
// What the connection pool runs in a slot. The pool calls only this; every service implements
// it (CServiceBasic), so the pool needs to know no service.
struct ConnectionSlot;

class IPoolTask {
public:
    virtual ~IPoolTask() = default;
    // Serves the slot's connection or task; an exception ends it alone and is reported. The
    // handler's result, or 0.
    virtual int ServeContained(ConnectionSlot* slot) = 0;
    // Waits in accept on the listener and serves the accepted connection in this same slot.
    virtual int AcceptAndServe(ConnectionSlot* slot) = 0;
    // A slot that ended on an exception.
    virtual void ReportFault(const ConnectionSlot& slot, const char* what) = 0;
};
