/*
 * Simulates the adapter library together with a bus of sensors that answer read and write register
 * requests. Write records the request and works out the reply at once. It then schedules the echo
 * and reply bytes into rx_, keyed by the microsecond at which each byte finishes arriving. Read
 * and GetStatus see only bytes whose time has come, so the caller's timing decides how a frame is
 * split across reads. Faults come from four places: a persistent fault per sensor, one-shot
 * injected faults, injected replacement replies, and one-shot failures of a named call armed
 * through FailNextCall.
 */
#include "sim/simbus.h"

#include "link/codec.h"

#include <algorithm>
#include <chrono>

namespace qvr {

namespace {

// Exception codes, sent as the third byte of an exception reply after the address and the function
// with kExceptionFlag set.
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;
constexpr std::uint8_t kIllegalValue = 0x03;
// Largest register count one read may ask for.
constexpr std::uint16_t kMaxReadCount = 125;
// Device detail flag: the adapter is open.
constexpr std::uint32_t kFlagOpened = 1;

// The low byte goes first: a CRC of 0x1234 appends 0x34 and then 0x12.
void AppendCrc(std::vector<std::uint8_t> &frame)
{
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool CrcMatches(const std::vector<std::uint8_t> &frame)
{
    // Four bytes is the least that holds an address, a function and the two CRC bytes.
    if (frame.size() < 4)
        return false;
    const std::size_t n = frame.size();
    const std::uint16_t crc = Crc16(frame.data(), n - 2);
    return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

std::uint16_t Word(const std::vector<std::uint8_t> &frame, std::size_t at)
{
    // Big-endian: the bytes 0x01, 0x02 give 0x0102.
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

std::vector<std::uint8_t> ExceptionReply(std::uint8_t address, std::uint8_t function,
                                         std::uint8_t code)
{
    // Five bytes once the CRC is appended.
    std::vector<std::uint8_t> reply{address, static_cast<std::uint8_t>(function | kExceptionFlag),
                                    code};
    AppendCrc(reply);
    return reply;
}

} // namespace

TSimulatedBus::Clock TSimulatedBus::SteadyClock()
{
    // Microseconds from the steady clock; the constructor takes its first reading as the origin of
    // signal time.
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

// originUs_ makes Signal and Reading measure time in seconds since construction.
TSimulatedBus::TSimulatedBus(Clock clock, std::uint32_t seed)
    : clock_(std::move(clock)), originUs_(clock_()), rng_(seed), signal_(rng_)
{
}

FtStatus TSimulatedBus::Enter(Call call, const FtHandle *handle)
{
    // Every call is counted, including the ones that fail.
    ++calls_[static_cast<std::size_t>(call)];
    // Only calls that pass a handle check it. A stale handle fails before an armed failure is
    // consumed, so the armed failure waits for a call with a valid handle.
    if (handle) {
        if (*handle == kNoHandle || *handle != handle_)
            return FT_INVALID_HANDLE;
        // After Unplug, an open handle fails every call with FT_IO_ERROR except Close, which lets
        // the caller release it.
        if (handleLost_ && call != Call::Close)
            return FT_IO_ERROR;
    }
    const auto armed = failNext_.find(call);
    // An armed failure fires once and is then forgotten.
    if (armed != failNext_.end()) {
        const FtStatus status = armed->second;
        failNext_.erase(armed);
        return status;
    }
    return FT_OK;
}

FtStatus TSimulatedBus::ListDevices(std::vector<std::string> &descriptions, std::uint32_t *count,
                                    std::uint32_t maxCount)
{
    if (const FtStatus status = Enter(Call::ListDevices, nullptr))
        return status;
    if (!count)
        return FT_INVALID_PARAMETER;
    *count = plugged_ ? 1 : 0;
    descriptions.clear();
    if (plugged_ && maxCount > 0)
        descriptions.emplace_back(description_);
    return FT_OK;
}

FtStatus TSimulatedBus::CreateDeviceInfoList(std::uint32_t *count)
{
    if (const FtStatus status = Enter(Call::CreateDeviceInfoList, nullptr))
        return status;
    if (!count)
        return FT_INVALID_PARAMETER;
    *count = plugged_ ? 1 : 0;
    return FT_OK;
}

FtStatus TSimulatedBus::GetDeviceInfoDetail(std::uint32_t index, DeviceDetails &details,
                                            FtHandle *handle)
{
    if (const FtStatus status = Enter(Call::GetDeviceInfoDetail, nullptr))
        return status;
    if (!handle)
        return FT_INVALID_PARAMETER;
    // A plugged bus has exactly one adapter, at index 0.
    if (!plugged_ || index != 0)
        return FT_DEVICE_NOT_FOUND;
    details.Flags = IsOpen() ? kFlagOpened : 0;
    details.Type = 0;
    details.ID = 0x51560001;
    details.LocId = 0x11;
    details.SerialNumber = kSerialNumber;
    details.Description = description_;
    *handle = handle_;
    return FT_OK;
}

FtStatus TSimulatedBus::OpenEx(const std::string &description, std::uint32_t flags,
                               FtHandle *handle)
{
    if (!handle) {
        // The call is still counted when no handle pointer is given.
        Enter(Call::OpenEx, nullptr);
        return FT_INVALID_PARAMETER;
    }
    *handle = kNoHandle;
    if (const FtStatus status = Enter(Call::OpenEx, nullptr))
        return status;
    if (flags != FT_OPEN_BY_DESCRIPTION)
        return FT_INVALID_PARAMETER;
    if (!plugged_ || description != description_)
        return FT_DEVICE_NOT_FOUND;
    if (IsOpen() || heldByAnother_)
        return FT_DEVICE_NOT_OPENED; // busy: one open at a time
    // Each open takes a new handle number, so a handle from an earlier open fails Enter's check.
    // The line settings go back to 9600 baud, 8 data bits, 1 stop bit, no parity and no flow
    // control, and bytes left from before are dropped.
    handle_ = nextHandle_++;
    handleLost_ = false;
    baud_ = 9600;
    wordLength_ = FT_BITS_8;
    stopBits_ = FT_STOP_BITS_1;
    parity_ = FT_PARITY_NONE;
    flow_ = FT_FLOW_NONE;
    purgeMask_ = 0;
    rx_.clear();
    *handle = handle_;
    return FT_OK;
}

FtStatus TSimulatedBus::SetBaudRate(FtHandle handle, std::uint32_t baud)
{
    if (const FtStatus status = Enter(Call::SetBaudRate, &handle))
        return status;
    if (baud == 0)
        return FT_INVALID_PARAMETER;
    baud_ = baud;
    return FT_OK;
}

FtStatus TSimulatedBus::SetDataCharacteristics(FtHandle handle, std::uint8_t wordLength,
                                               std::uint8_t stopBits, std::uint8_t parity)
{
    if (const FtStatus status = Enter(Call::SetDataCharacteristics, &handle))
        return status;
    wordLength_ = wordLength;
    stopBits_ = stopBits;
    parity_ = parity;
    return FT_OK;
}

FtStatus TSimulatedBus::SetFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t,
                                       std::uint8_t)
{
    if (const FtStatus status = Enter(Call::SetFlowControl, &handle))
        return status;
    flow_ = flow;
    return FT_OK;
}

FtStatus TSimulatedBus::Purge(FtHandle handle, std::uint32_t mask)
{
    if (const FtStatus status = Enter(Call::Purge, &handle))
        return status;
    purgeMask_ = mask;
    if (mask & FT_PURGE_RX)
        DropReceived();
    return FT_OK;
}

FtStatus TSimulatedBus::GetStatus(FtHandle handle, std::uint32_t *rxQueue, std::uint32_t *txQueue,
                                  std::uint32_t *eventStatus)
{
    if (const FtStatus status = Enter(Call::GetStatus, &handle))
        return status;
    if (!rxQueue || !txQueue || !eventStatus)
        return FT_INVALID_PARAMETER;
    *rxQueue = VisibleBytes();
    const std::int64_t sending = txFreeUs_ - Now();
    const std::int64_t byteUs = WireTimeUs(1);
    *txQueue = sending > 0 ? static_cast<std::uint32_t>((sending + byteUs - 1) / byteUs) : 0;
    *eventStatus = 0;
    return FT_OK;
}

FtStatus TSimulatedBus::Read(FtHandle handle, void *buffer, std::uint32_t toRead,
                             std::uint32_t *bytesRead)
{
    if (const FtStatus status = Enter(Call::Read, &handle))
        return status;
    if (!bytesRead || (!buffer && toRead > 0))
        return FT_INVALID_PARAMETER;
    const std::int64_t now = Now();
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint32_t n = 0;
    // rx_ is ordered by arrival time, so bytes come out oldest first, and only those whose time
    // has passed, up to toRead.
    while (n < toRead && !rx_.empty() && rx_.begin()->first <= now) {
        out[n++] = rx_.begin()->second;
        rx_.erase(rx_.begin());
    }
    *bytesRead = n;
    return FT_OK;
}

FtStatus TSimulatedBus::Write(FtHandle handle, const void *buffer, std::uint32_t toWrite,
                              std::uint32_t *bytesWritten)
{
    if (const FtStatus status = Enter(Call::Write, &handle))
        return status;
    if (!bytesWritten || (!buffer && toWrite > 0))
        return FT_INVALID_PARAMETER;
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    lastRequest_.assign(in, in + toWrite);
    *bytesWritten = toWrite;
    // A write starts only when the previous one has left the wire, so back-to-back writes queue
    // up. The echo is timed from the start of the write, and the reply from its end.
    const std::int64_t start = std::max(Now(), txFreeUs_);
    txFreeUs_ = start + WireTimeUs(toWrite);
    if (echo_)
        Schedule(lastRequest_, start, 0, 0);
    HandleRequest(lastRequest_, txFreeUs_);
    return FT_OK;
}

FtStatus TSimulatedBus::Close(FtHandle handle)
{
    if (const FtStatus status = Enter(Call::Close, &handle))
        return status;
    // handleLost_ is cleared here, so after Unplug a Close followed by Plug and OpenEx gives a
    // working link again.
    handle_ = kNoHandle;
    handleLost_ = false;
    rx_.clear();
    return FT_OK;
}

void TSimulatedBus::SetSensorFault(std::uint8_t address, Fault fault)
{
    // Addresses that are not sensors are ignored.
    if (IsSensor(address))
        SensorAt(address).Persistent = fault;
}

TSimulatedBus::Fault TSimulatedBus::SensorFault(std::uint8_t address) const
{
    return IsSensor(address) ? SensorAt(address).Persistent : Fault::None;
}

void TSimulatedBus::InjectFault(Fault fault, int address)
{
    // Queued in order and consumed one per reply by TakeFault; address may be kAnyAddress.
    injected_.emplace_back(address, fault);
}

void TSimulatedBus::InjectReply(std::uint8_t address, std::vector<std::uint8_t> bytes)
{
    injectedReplies_.emplace_back(address, std::move(bytes));
}

void TSimulatedBus::ClearFaults()
{
    for (TSensor &s : sensors_)
        s.Persistent = Fault::None;
    injected_.clear();
    injectedReplies_.clear();
    failNext_.clear();
}

void TSimulatedBus::Unplug()
{
    // Plug restores only the listing. A handle lost here stays lost until it is closed.
    plugged_ = false;
    if (IsOpen())
        handleLost_ = true;
    rx_.clear();
}

void TSimulatedBus::Plug()
{
    plugged_ = true;
}

void TSimulatedBus::FailNextCall(Call call, FtStatus status)
{
    failNext_[call] = status;
}

std::optional<std::uint16_t> TSimulatedBus::StoredRegister(std::uint8_t address,
                                                           std::uint16_t reg) const
{
    if (!IsSensor(address))
        return std::nullopt;
    const TSensor &s = SensorAt(address);
    // Registers 1, 2, 3 and 10 are stored; register 0 is the live reading, served by ReadRegister.
    switch (reg) {
    case 1:
        return s.OnOff;
    case 2:
        return s.OnMin;
    case 3:
        return s.OnMax;
    case 10:
        return s.Mode;
    default:
        return std::nullopt;
    }
}

std::uint32_t TSimulatedBus::VisibleBytes() const
{
    // Counts the bytes whose arrival time is at or before now.
    const auto end = rx_.upper_bound(Now());
    return static_cast<std::uint32_t>(std::distance(rx_.begin(), end));
}

double TSimulatedBus::Signal(std::uint8_t address, std::int64_t timeUs) const
{
    return signal_.At(address, static_cast<double>(timeUs - originUs_) / 1e6);
}

void TSimulatedBus::HandleRequest(const std::vector<std::uint8_t> &frame, std::int64_t requestEndUs)
{
    // An RTU slave keeps quiet about frames it cannot trust or that are not its own.
    if (!CrcMatches(frame)) {
        ++corruptRequests_;
        return;
    }
    const std::uint8_t address = frame[0];
    // Counted per address even when no sensor answers it.
    ++requests_[address];
    if (!IsSensor(address))
        return;
    std::vector<std::uint8_t> reply = Answer(frame);
    if (reply.empty())
        return;

    // The reply normally starts a turnaround after the request's last byte.
    std::int64_t start = requestEndUs + turnaroundUs_;
    std::size_t gapAfter = 0;
    std::int64_t gapUs = 0;
    const auto injected = std::find_if(injectedReplies_.begin(), injectedReplies_.end(),
                                       [address](const auto &r) { return r.first == address; });
    // A replacement reply for this address is used once, and only when Answer produced a reply at
    // all. Faults below still apply to it.
    if (injected != injectedReplies_.end()) {
        reply = std::move(injected->second);
        injectedReplies_.erase(injected);
    }
    const Fault fault = TakeFault(address);
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Silence:
        reply.clear();
        break;
    case Fault::BadCrc:
        // Flipping bits of the last byte corrupts the CRC's high byte.
        reply[reply.size() - 1] ^= 0x5A;
        break;
    case Fault::Exception:
        reply = ExceptionReply(address, frame[1], faultExceptionCode_);
        break;
    case Fault::Garbage:
        reply = Garbage();
        break;
    case Fault::Split:
        // A 7-byte reply sends 3 bytes, then the other 4 after an extra gapUs.
        gapAfter = reply.size() / 2;
        gapUs = splitGapUs_;
        break;
    case Fault::Late:
        // This replaces the turnaround, timed from the end of the request.
        start = requestEndUs + lateDelayUs_;
        break;
    }
    // The observer sees the reply after faults are applied, and it is called even when Silence
    // left the reply empty.
    if (replyObserver_)
        replyObserver_(address, fault, reply);
    if (reply.empty())
        return;
    ++repliesSent_;
    Schedule(reply, start, gapAfter, gapUs);
}

std::vector<std::uint8_t> TSimulatedBus::Answer(const std::vector<std::uint8_t> &frame)
{
    const std::uint8_t address = frame[0];
    const std::uint8_t function = frame[1];
    // The function is checked before the length, so an unknown function gets an exception whatever
    // its size.
    if (function != kReadHoldingRegisters && function != kWriteSingleRegister)
        return ExceptionReply(address, function, kIllegalFunction);
    // Both functions take 8 bytes: address, function, two words and the CRC.
    if (frame.size() != 8)
        return {}; // malformed for its function: dropped
    const std::uint16_t reg = Word(frame, 2);
    if (function == kWriteSingleRegister) {
        if (!WriteRegister(address, reg, Word(frame, 4)))
            return ExceptionReply(address, function, kIllegalAddress);
        // The write reply is the request itself, CRC included.
        return frame; // the echo
    }
    const std::uint16_t count = Word(frame, 4);
    if (count == 0 || count > kMaxReadCount)
        return ExceptionReply(address, function, kIllegalValue);
    std::vector<std::uint8_t> reply{address, function, static_cast<std::uint8_t>(2 * count)};
    // The loop runs in 32 bits, so a range past register 0xFFFF ends in an illegal-address
    // exception instead of wrapping. For example, reg 0 with count 1 gives address, function, 2,
    // two data bytes and the CRC: 7 bytes.
    for (std::uint32_t r = reg; r < std::uint32_t{reg} + count; ++r) {
        const auto value =
            r <= 0xFFFF ? ReadRegister(address, static_cast<std::uint16_t>(r)) : std::nullopt;
        if (!value)
            return ExceptionReply(address, function, kIllegalAddress);
        reply.push_back(static_cast<std::uint8_t>(*value >> 8));
        reply.push_back(static_cast<std::uint8_t>(*value & 0xFF));
    }
    AppendCrc(reply);
    return reply;
}

std::optional<std::uint16_t> TSimulatedBus::ReadRegister(std::uint8_t address, std::uint16_t reg)
{
    // Register 0 gives a fresh reading on every read; the other registers give what was last
    // written.
    if (reg == 0)
        return Reading(address);
    return StoredRegister(address, reg);
}

bool TSimulatedBus::WriteRegister(std::uint8_t address, std::uint16_t reg, std::uint16_t value)
{
    // SensorAt is called without a check; Answer reaches here only for addresses HandleRequest
    // accepted as sensors.
    TSensor &s = SensorAt(address);
    switch (reg) {
    case 1:
        s.OnOff = value;
        return true;
    case 2:
        s.OnMin = value;
        return true;
    case 3:
        s.OnMax = value;
        return true;
    case 10:
        s.Mode = value;
        return true;
    default:
        return false; // register 0 is read-only; nothing else exists
    }
}

std::uint16_t TSimulatedBus::Reading(std::uint8_t address)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // With probability spikeRate_, the reading is a spike of 1024 to 1200, above a 10-bit range.
    if (unit(rng_) < spikeRate_)
        return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1024, 1200)(rng_));
    return signal_.Reading(address, static_cast<double>(Now() - originUs_) / 1e6, rng_);
}

TSimulatedBus::Fault TSimulatedBus::TakeFault(std::uint8_t address)
{
    // A fault for this exact address takes precedence over one for kAnyAddress. Within each, the
    // earliest queued entry is consumed. With neither, the sensor's persistent fault applies and
    // stays.
    for (int wanted : {int{address}, kAnyAddress}) {
        const auto it = std::find_if(injected_.begin(), injected_.end(),
                                     [wanted](const auto &f) { return f.first == wanted; });
        if (it != injected_.end()) {
            const Fault fault = it->second;
            injected_.erase(it);
            return fault;
        }
    }
    return SensorAt(address).Persistent;
}

std::vector<std::uint8_t> TSimulatedBus::Garbage()
{
    // Between 1 and 20 random bytes.
    const int length = std::uniform_int_distribution<int>(1, 20)(rng_);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (std::uint8_t &b : bytes)
        b = static_cast<std::uint8_t>(byte(rng_));
    // Random bytes could pass the CRC check by chance; garbage never does.
    if (bytes.size() >= 4 && CrcMatches(bytes))
        bytes.back() ^= 0x01;
    return bytes;
}

void TSimulatedBus::Schedule(const std::vector<std::uint8_t> &bytes, std::int64_t startUs,
                             std::size_t gapAfter, std::int64_t gapUs)
{
    // Byte i arrives at the end of its own wire time, startUs + WireTimeUs(i + 1). When gapAfter
    // is nonzero, bytes from index gapAfter on arrive gapUs later.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::int64_t pause = gapAfter > 0 && i >= gapAfter ? gapUs : 0;
        rx_.emplace(startUs + pause + WireTimeUs(i + 1), bytes[i]);
    }
}

void TSimulatedBus::DropReceived()
{
    // Only bytes that have already arrived are dropped; a reply still on the wire survives a
    // purge.
    rx_.erase(rx_.begin(), rx_.upper_bound(Now()));
}

} // namespace qvr
