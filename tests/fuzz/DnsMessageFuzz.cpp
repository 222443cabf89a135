// libFuzzer target over the DNS message codec and the answer builder (scripts/fuzz-dns.sh).
// Besides the sanitizers' checks it holds the codec to its own promises: a name that reads
// back writes back to the same text, and every reply the builder makes reads as a message.
#include "platform/DnsMessage.h"
#include "relay/DnsAnswer.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Every outcome of a look-up, chosen by the name's first byte.
NameLookupResult FakeResolve(const std::string& name)
{
    const int kind = name.empty() ? 0 : static_cast<unsigned char>(name[0]) % 5;
    return {static_cast<NameLookup>(kind), 0x0100007F};
}

void NameRoundTrip(std::span<const std::uint8_t> message, std::size_t position)
{
    std::string text;
    if (DnsExpandName(message, position, text) < 0)
        return;
    std::vector<std::uint8_t> out(4096);
    DnsCompressionTable table;
    table.Reset(false);
    const int written = DnsCompressName(out, table, text, 0, out.size());
    Check(written > 0);
    std::string back;
    Check(DnsExpandName(std::span<const std::uint8_t>(out.data(), out.size()), 0, back) == written);
    Check(back == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> message(data, size);
    NameRoundTrip(message, DNS_HEADER_SIZE);
    if (size > 0)
        NameRoundTrip(message, data[0] % size);

    DnsQuestion question{size >= 2 ? DnsGetU16(data) : std::uint16_t{0}, "host.example"};
    DnsReadAddressReply(message, question);
    const DnsAddressAnswer answer = DnsReadAddressAnswer(message, question);
    Check(answer.Addresses.empty() == (answer.Kind != DnsReplyKind::Address));
    Check(!answer.Cacheable || !answer.Truncated);

    std::vector<std::uint8_t> buffer(4096, 0xEE);
    const std::size_t length = std::min(size, buffer.size());
    std::memcpy(buffer.data(), data, length);
    DnsAnswerContext context;
    context.Resolve = FakeResolve;
    const int reply = BuildDnsAnswer(context, buffer.data(), length, buffer.size());
    Check(reply >= 0 && static_cast<std::size_t>(reply) <= buffer.size());
    if (reply > 0) {
        Check(reply >= static_cast<int>(DNS_HEADER_SIZE));
        Check(DnsGetU16(buffer.data() + DNS_OFFSET_FLAGS) & DNS_FLAG_QR);
        // An answer the builder wrote must read back as a record owned by the question's name
        // (as the query spelled it: a pointer into the header reads differently in the reply,
        // whose flags have changed).
        if (DnsGetU16(buffer.data() + DNS_OFFSET_ANCOUNT) == 1 && length == size &&
            DnsGetU16(data + DNS_OFFSET_ANCOUNT) == 0) {
            std::string name;
            const int nameLength = DnsExpandName(message, DNS_HEADER_SIZE, name);
            Check(nameLength > 0);
            const std::span<const std::uint8_t> out(buffer.data(), static_cast<std::size_t>(reply));
            std::string owner;
            Check(DnsExpandName(out, DNS_HEADER_SIZE + nameLength + 4, owner) > 0);
            Check(owner == name);
        }
    }
    return 0;
}
