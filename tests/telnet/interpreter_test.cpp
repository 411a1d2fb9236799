// Tests of the Telnet stream interpreter on its own, with a recording host in place of the
// component: data returned per block, replies and notifications in order, ParseState across
// blocks, PeerIsTelnet, the terminal-type answer and what happens when the host raises.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "telnet/support/recording_host.h"
#include "telnet/telnet_interpreter.h"

using S = TTelnetParseState;
using C = TTelnetCommand;
using telnettest::HostEvent;
using telnettest::HostFailure;
using telnettest::RecordingHost;

// Readable failure messages: byte strings as decimal values, states and events by name.
void PrintTo(TTelnetParseState s, std::ostream* os) {
  // Indexed by the enum's value, so the names must follow TTelnetParseState's declaration order,
  // with one entry for each state.
  static const char* const names[] = {"tpsData",    "tpsCommand",   "tpsSubOption", "tpsWill",
                                      "tpsDo",      "tpsWont",      "tpsDont",      "tpsSubSkip",
                                      "tpsSubData", "tpsSubCommand"};
  *os << names[static_cast<int>(s)];
}
void PrintTo(TTelnetCommand c, std::ostream* os) {
  // The same rule holds for TTelnetCommand; Describe keeps a second copy of these names that must
  // stay in the same order.
  static const char* const names[] = {"tcServerEchoes", "tcClientEchoes", "tcClientNoEcho"};
  *os << names[static_cast<int>(c)];
}

namespace {

// Writes each byte as the decimal value Byte gives, space separated and in brackets, so failed
// comparisons show byte values rather than raw characters; an empty block prints as "[]".
std::string Dec(const Bytes& b) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(Byte(b, i));
  }
  return "[" + s + "]";
}

// Turns each event into "write [..]" or "notify <name>", so two event lists compare as vectors of
// strings with a readable difference. Every event that is not a Write is printed as a
// notification.
std::vector<std::string> Describe(const std::vector<HostEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind == HostEvent::Kind::Write) {
      out.push_back("write " + Dec(e.reply));
    } else {
      static const char* const names[] = {"tcServerEchoes", "tcClientEchoes", "tcClientNoEcho"};
      out.push_back(std::string("notify ") + names[static_cast<int>(e.status)]);
    }
  }
  return out;
}

// B builds a block from int values; W and N build the expected write and notification events.
Bytes B(std::initializer_list<int> v) { return BytesOf(v); }
HostEvent W(std::initializer_list<int> v) { return HostEvent::Write(BytesOf(v)); }
HostEvent N(C c) { return HostEvent::Notify(c); }

// The terminal-type reply for a given Terminal: IAC SB TERMINAL-TYPE IS <terminal> IAC SE.
Bytes TerminalReply(const Bytes& terminal) {
  // The terminal bytes are appended as given, with no IAC doubling. For "VT100" that is 255 250 24
  // 0, the five characters, then 255 240.
  return B({255, 250, 24, 0}) + terminal + B({255, 240});
}
// The reply expected for the Case default terminal "dumb", and also for an empty stored terminal,
// which the rows expect to be replaced by "dumb".
HostEvent Dumb() { return HostEvent::Write(TerminalReply("dumb")); }

// Every value from 0 to 254, that is every byte but IAC; such a block must come back unchanged and
// must not report the peer.
Bytes AllBytesBut255() {
  Bytes b;
  for (int v = 0; v < 255; ++v) b.push_back(static_cast<char>(v));
  return b;
}

// ---------------------------------------------------------------------------------------
// Edge cases: each row feeds its blocks in order to one interpreter and one host.

struct Step {
  // The block passed to one ProcessTelnetStream call and the data that call must return.
  Bytes block;
  Bytes result;
  std::vector<HostEvent> events;  // written / notified during this call, in order
};

// The defaults describe a plain start: tpsData before and after, the peer not reported, terminal
// "dumb". terminal is stored on the host before the first block; terminalAfter is what the host
// must hold after the last.
struct Case {
  const char* name;
  S start = S::tpsData;
  std::vector<Step> steps = {};
  S end = S::tpsData;
  bool peer = false;
  Bytes terminal = "dumb";
  Bytes terminalAfter = "dumb";
};

// gtest uses this PrintTo to show a row by its name alone in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The terminal-type rows show when a reply is sent: only when IAC SE or IAC SB closes a
// subnegotiation and the last data byte seen in that same call is 1 (SEND). The option code is
// never checked, and a doubled IAC counts as data byte 255. A subnegotiation with no data goes
// unanswered, and any other byte after IAC inside one abandons it silently.
const Case kCases[] = {
    {.name = "EmptyBlock", .steps = {{Bytes(), Bytes(), {}}}},
    {.name = "EmptyBlockKeepsWillState",
     .start = S::tpsWill,
     .steps = {{Bytes(), Bytes(), {}}},
     .end = S::tpsWill},
    {.name = "EmptyBlockKeepsSubCommandState",
     .start = S::tpsSubCommand,
     .steps = {{Bytes(), Bytes(), {}}},
     .end = S::tpsSubCommand},
    {.name = "BlockWithout255IsUnchanged", .steps = {{AllBytesBut255(), AllBytesBut255(), {}}}},
    {.name = "DoubledIacIsOneDataByte",
     .steps = {{B({65, 255, 255, 66}), B({65, 255, 66}), {}}},
     .peer = true},
    {.name = "BlockBeginningWithDoubledIac",
     .steps = {{B({255, 255, 97}), B({255, 97}), {}}},
     .peer = true},
    {.name = "FourIacsGiveTwo",
     .steps = {{B({255, 255, 255, 255}), B({255, 255}), {}}},
     .peer = true},
    {.name = "TrailingIacLeavesCommandState",
     .steps = {{B({97, 255}), B({97}), {}}},
     .end = S::tpsCommand,
     .peer = true},
    {.name = "TrailingIacThenWillEcho",
     .steps = {{B({97, 255}), B({97}), {}},
               {B({251, 1, 98}), B({98}), {N(C::tcServerEchoes), W({255, 253, 1})}}},
     .peer = true},
    {.name = "TrailingIacThenIac",
     .steps = {{B({97, 255}), B({97}), {}}, {B({255, 98}), B({255, 98}), {}}},
     .peer = true},
    {.name = "TrailingIacWillLeavesWillState",
     .steps = {{B({97, 255, 251}), B({97}), {}}},
     .end = S::tpsWill,
     .peer = true},
    {.name = "TrailingIacWillThenOption",
     .steps = {{B({97, 255, 251}), B({97}), {}}, {B({3, 98}), B({98}), {W({255, 254, 3})}}},
     .peer = true},
    {.name = "WillEcho",
     .steps = {{B({255, 251, 1}), Bytes(), {N(C::tcServerEchoes), W({255, 253, 1})}}},
     .peer = true},
    {.name = "WillEndOfRecord",
     .steps = {{B({255, 251, 25}), Bytes(), {W({255, 253, 25})}}},
     .peer = true},
    {.name = "WillOther", .steps = {{B({255, 251, 3}), Bytes(), {W({255, 254, 3})}}}, .peer = true},
    {.name = "DoTerminalType",
     .steps = {{B({255, 253, 24}), Bytes(), {W({255, 251, 24})}}},
     .peer = true},
    {.name = "DoEcho",
     .steps = {{B({255, 253, 1}), Bytes(), {N(C::tcClientEchoes), W({255, 251, 1})}}},
     .peer = true},
    {.name = "DoOther", .steps = {{B({255, 253, 31}), Bytes(), {W({255, 252, 31})}}}, .peer = true},
    {.name = "WontEcho",
     .steps = {{B({255, 252, 1}), Bytes(), {N(C::tcClientEchoes), W({255, 254, 1})}}},
     .peer = true},
    {.name = "DontEcho",
     .steps = {{B({255, 254, 1}), Bytes(), {N(C::tcClientNoEcho), W({255, 252, 1})}}},
     .peer = true},
    {.name = "WontOther", .steps = {{B({255, 252, 7}), Bytes(), {W({255, 254, 7})}}}, .peer = true},
    {.name = "DontOther", .steps = {{B({255, 254, 7}), Bytes(), {W({255, 252, 7})}}}, .peer = true},
    {.name = "SameCommandTwiceAnsweredTwice",
     .steps = {{B({255, 251, 1, 255, 251, 1, 255, 253, 5, 255, 253, 5}),
                Bytes(),
                {N(C::tcServerEchoes), W({255, 253, 1}), N(C::tcServerEchoes), W({255, 253, 1}),
                 W({255, 252, 5}), W({255, 252, 5})}}},
     .peer = true},
    {.name = "OptionCode255",
     .steps = {{B({255, 251, 255, 255, 253, 255, 97}),
                B({97}),
                {W({255, 254, 255}), W({255, 252, 255})}}},
     .peer = true},
    {.name = "ReplyWrittenDataKept",
     .steps = {{B({97, 98, 255, 253, 24, 99, 100}), B({97, 98, 99, 100}), {W({255, 251, 24})}}},
     .peer = true},
    {.name = "CommandsOnlyGiveEmptyResult",
     .steps = {{B({255, 251, 1, 255, 253, 24, 255, 241, 255, 250, 24, 1, 255, 240}),
                Bytes(),
                {N(C::tcServerEchoes), W({255, 253, 1}), W({255, 251, 24}), Dumb()}}},
     .peer = true},
    {.name = "UnansweredCommandsDroppedWhole",
     .steps = {{B({97, 255, 241, 98, 255, 249, 99, 255, 246, 100, 255, 240, 101, 255, 239, 102, 255,
                   65, 103}),
                B({97, 98, 99, 100, 101, 102, 103}),
                {}}},
     .peer = true},
    {.name = "TerminalTypeSend",
     .steps = {{B({255, 250, 24, 1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "TerminalTypeSendWithEmptyTerminal",
     .steps = {{B({255, 250, 24, 1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true,
     .terminal = "",
     .terminalAfter = "dumb"},
    {.name = "TerminalSentAsStored",
     .steps = {{B({255, 250, 24, 1, 255, 240}),
                Bytes(),
                {HostEvent::Write(TerminalReply("VT100"))}}},
     .peer = true,
     .terminal = "VT100",
     .terminalAfter = "VT100"},
    {.name = "TerminalByte255NotDoubled",
     .steps = {{B({255, 250, 24, 1, 255, 240}),
                Bytes(),
                {HostEvent::Write(TerminalReply(B({97, 255, 98})))}}},
     .peer = true,
     .terminal = B({97, 255, 98}),
     .terminalAfter = B({97, 255, 98})},
    {.name = "SubnegotiationWithIsUnanswered",
     .steps = {{B({255, 250, 24, 0, 255, 240}), Bytes(), {}}},
     .peer = true},
    {.name = "SubnegotiationWithoutDataUnanswered",
     .steps = {{B({255, 250, 24, 255, 240}), Bytes(), {}}},
     .peer = true},
    {.name = "SubnegotiationOptionNotExamined",
     .steps = {{B({255, 250, 31, 1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "LastDataByteSendAnswered",
     .steps = {{B({255, 250, 24, 0, 1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "LastDataByteNotSendUnanswered",
     .steps = {{B({255, 250, 24, 1, 0, 255, 240}), Bytes(), {}}},
     .peer = true},
    {.name = "LastDataByteDoubledIacUnanswered",
     .steps = {{B({255, 250, 24, 1, 255, 255, 255, 240}), Bytes(), {}}},
     .peer = true},
    {.name = "DoubledIacThenSendAnswered",
     .steps = {{B({255, 250, 24, 255, 255, 1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "SbEndsSubnegotiationAndOpensNext",
     .steps = {{B({255, 250, 24, 1, 255, 250, 24, 1, 255, 240}), Bytes(), {Dumb(), Dumb()}}},
     .peer = true},
    {.name = "SubnegotiationWithoutDataAfterAnsweredOne",
     .steps = {{B({255, 250, 24, 1, 255, 250, 24, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "BrokenSubnegotiationAbandoned",
     .steps = {{B({255, 250, 24, 1, 255, 65, 98, 99}), B({98, 99}), {}}},
     .peer = true},
    {.name = "SbIacSkipsNextByte",
     .steps = {{B({255, 250, 255, 240, 97, 98, 99}), B({97, 98, 99}), {}}},
     .peer = true},
    {.name = "DataAroundSubnegotiation",
     .steps = {{B({97, 255, 250, 24, 1, 255, 240, 98}), B({97, 98}), {Dumb()}}},
     .peer = true},
    {.name = "SubnegotiationEndsInSubData",
     .steps = {{B({255, 250, 24, 1}), Bytes(), {}}},
     .end = S::tpsSubData,
     .peer = true},
    {.name = "SplitAfterOptionCodeAnswered",
     .steps = {{B({255, 250, 24}), Bytes(), {}}, {B({1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "SplitAfterSendUnanswered",
     .steps = {{B({255, 250, 24, 1}), Bytes(), {}}, {B({255, 240}), Bytes(), {}}},
     .peer = true},
    {.name = "SplitBeforeSeUnanswered",
     .steps = {{B({255, 250, 24, 1, 255}), Bytes(), {}}, {B({240}), Bytes(), {}}},
     .peer = true},
    {.name = "SplitAfterSbAnswered",
     .steps = {{B({255, 250}), Bytes(), {}}, {B({24, 1, 255, 240}), Bytes(), {Dumb()}}},
     .peer = true},
    {.name = "TerminalTypeRequestByteAtATimeUnanswered",
     .steps = {{B({255}), Bytes(), {}},
               {B({250}), Bytes(), {}},
               {B({24}), Bytes(), {}},
               {B({1}), Bytes(), {}},
               {B({255}), Bytes(), {}},
               {B({240}), Bytes(), {}}},
     .peer = true},
    {.name = "StartInSubDataCountsAsHavingData",
     .start = S::tpsSubData,
     .steps = {{B({1, 255, 240, 97}), B({97}), {Dumb()}}}},
    {.name = "StartInSubCommandSeWithoutDataUnanswered",
     .start = S::tpsSubCommand,
     .steps = {{B({240, 97}), B({97}), {}}}},
    {.name = "StartInSubCommandSbWithoutDataUnanswered",
     .start = S::tpsSubCommand,
     .steps = {{B({250}), Bytes(), {}}},
     .end = S::tpsSubOption},
    {.name = "StartInSubOption",
     .start = S::tpsSubOption,
     .steps = {{B({24, 1, 255, 240}), Bytes(), {Dumb()}}}},
    {.name = "StartInSubSkipDropsIac",
     .start = S::tpsSubSkip,
     .steps = {{B({255, 97}), B({97}), {}}}},
    {.name = "IacAfterIacDoesNotSetPeer",
     .start = S::tpsCommand,
     .steps = {{B({255}), B({255}), {}}}},
    {.name = "IacInsideSubnegotiationDoesNotSetPeer",
     .start = S::tpsSubData,
     .steps = {{B({255, 255, 255, 240}), Bytes(), {}}}},
    {.name = "IacAsOptionCodeDoesNotSetPeer",
     .start = S::tpsWill,
     .steps = {{B({255}), Bytes(), {W({255, 254, 255})}}}},
};

class EdgeCase : public ::testing::TestWithParam<Case> {};

TEST_P(EdgeCase, Behaves) {
  const Case& c = GetParam();
  TTelnetInterpreter interp;
  // Rows may start in the middle of a command, so the state is set before any block.
  interp.SetParseState(c.start);
  RecordingHost host;
  host.terminal = c.terminal;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i) + " " + Dec(c.steps[i].block));
    // Only the events logged during this call are compared with the step, by slicing the log from
    // its size before the call.
    const std::size_t before = host.log.size();
    const Bytes result = interp.ProcessTelnetStream(c.steps[i].block, host);
    EXPECT_EQ(Dec(result), Dec(c.steps[i].result));
    // before is a size_t; it is cast to ptrdiff_t for the iterator arithmetic.
    const std::vector<HostEvent> during(host.log.begin() + static_cast<std::ptrdiff_t>(before),
                                        host.log.end());
    EXPECT_EQ(Describe(during), Describe(c.steps[i].events));
  }
  EXPECT_EQ(interp.ParseState(), c.end);
  // host.peerIsTelnet shows whether any block made the interpreter report the peer as Telnet.
  EXPECT_EQ(host.peerIsTelnet, c.peer);
  EXPECT_EQ(Dec(host.terminal), Dec(c.terminalAfter));
}

// Test names come from the row names, so those must stay unique and be made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Interpreter, EdgeCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Every byte value after each kind of prefix, checked against the rule it falls under.

struct Outcome {
  Bytes result;
  std::vector<HostEvent> events;
  S end;
};

// A fresh interpreter and host for each run, so nothing carries over between sweep iterations;
// events is the host's whole log.
Outcome RunOne(const Bytes& block, S start = S::tpsData) {
  TTelnetInterpreter interp;
  interp.SetParseState(start);
  RecordingHost host;
  Outcome r;
  r.result = interp.ProcessTelnetStream(block, host);
  r.events = host.log;
  r.end = interp.ParseState();
  return r;
}

Bytes One(int b) { return B({b}); }

// Sweeps every byte b in 97 IAC b 98. 97 always passes as data, and only the four negotiation
// commands give a host event, each with 98 as its option code.
TEST(InterpreterSweep, EveryByteAfterIac) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome r = RunOne(B({97, 255, b, 98}));
    EXPECT_TRUE(r.events.empty() || (b >= 251 && b <= 254));
    switch (b) {
      case 250:  // SB: 98 is the option code of a subnegotiation
        EXPECT_EQ(Dec(r.result), Dec(B({97})));
        EXPECT_EQ(r.end, S::tpsSubData);
        break;
      case 251:
      case 252:
      case 253:
      case 254:  // negotiation: 98 is its option code
        EXPECT_EQ(Dec(r.result), Dec(B({97})));
        // ASSERT returns from the whole test, so one missing event ends the sweep.
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.end, S::tpsData);
        break;
      case 255:  // doubled IAC
        EXPECT_EQ(Dec(r.result), Dec(B({97, 255, 98})));
        EXPECT_EQ(r.end, S::tpsData);
        break;
      default:  // 0..249: IAC and b dropped, what follows is data
        EXPECT_EQ(Dec(r.result), Dec(B({97, 98})));
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(r.end, S::tpsData);
    }
  }
}

// With IAC b closing the block, b alone decides the state the next block starts in. A doubled IAC
// already yields its data byte 255 in this call, and a dropped command leaves tpsData with nothing
// returned.
TEST(InterpreterSweep, IacAndCommandByteAtEndOfBlockSelectNextState) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome r = RunOne(B({255, b}));
    S expected = S::tpsData;
    if (b == 250) expected = S::tpsSubOption;
    if (b == 251) expected = S::tpsWill;
    if (b == 252) expected = S::tpsWont;
    if (b == 253) expected = S::tpsDo;
    if (b == 254) expected = S::tpsDont;
    EXPECT_EQ(r.end, expected);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(Dec(r.result), Dec(b == 255 ? One(255) : Bytes()));
  }
}

// One negotiation command over every option code: the reply byte for the ECHO option, the
// one other accepted option (if any) and everything else, and the ECHO notification.
struct NegotiationRule {
  const char* name;
  int command;
  int acceptedOption;  // the one option besides ECHO that is accepted, or -1
  int acceptReply;     // reply command for ECHO / the accepted option
  int refuseReply;     // reply command for every other option
  // Notification expected before the reply when the option is 1 (ECHO).
  C echoStatus;
};

// For each option b, 97 IAC command b 98 must give 97 98 and one reply, preceded by the
// notification when b == 1. For example, the DO rule with b = 24 expects W(255 251 24), and with b
// = 31 expects W(255 252 31).
void SweepNegotiation(const NegotiationRule& rule) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(std::string(rule.name) + " option " + std::to_string(b));
    const Outcome r = RunOne(B({97, 255, rule.command, b, 98}));
    std::vector<HostEvent> expected;
    if (b == 1) expected.push_back(N(rule.echoStatus));
    const bool accepted = b == 1 || b == rule.acceptedOption;
    expected.push_back(W({255, accepted ? rule.acceptReply : rule.refuseReply, b}));
    EXPECT_EQ(Describe(r.events), Describe(expected));
    EXPECT_EQ(Dec(r.result), Dec(B({97, 98})));
    EXPECT_EQ(r.end, S::tpsData);
  }
}

TEST(InterpreterSweep, EveryOptionAfterWill) {
  // WILL accepts END-OF-RECORD (25) besides ECHO and answers 253; every other option gets 254.
  SweepNegotiation({"WILL", 251, 25, 253, 254, C::tcServerEchoes});
}
TEST(InterpreterSweep, EveryOptionAfterDo) {
  // DO accepts TERMINAL-TYPE (24) besides ECHO and answers 251; every other option gets 252.
  SweepNegotiation({"DO", 253, 24, 251, 252, C::tcClientEchoes});
}
TEST(InterpreterSweep, EveryOptionAfterWont) {
  // WONT and DONT accept nothing extra and answer every option alike, with 254 and 252, so only
  // ECHO differs, by its notification.
  SweepNegotiation({"WONT", 252, -1, 254, 254, C::tcClientEchoes});
}
TEST(InterpreterSweep, EveryOptionAfterDont) {
  SweepNegotiation({"DONT", 254, -1, 252, 252, C::tcClientNoEcho});
}

TEST(InterpreterSweep, EveryByteAfterIacSb) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome r = RunOne(B({97, 255, 250, b, 1, 255, 240, 98}));
    if (b == 255) {
      // IAC SB IAC: the 1 is dropped, IAC SE outside a subnegotiation is dropped.
      EXPECT_TRUE(r.events.empty());
    } else {
      // Any other byte is the option code, never examined.
      EXPECT_EQ(Describe(r.events), Describe({Dumb()}));
    }
    // Either way, the option code and the rest of the subnegotiation never reach the data: only 97
    // 98 is returned.
    EXPECT_EQ(Dec(r.result), Dec(B({97, 98})));
    EXPECT_EQ(r.end, S::tpsData);
  }
}

// After IAC SB IAC, the following byte is dropped whatever it is, even 240 or 255, and the
// subnegotiation ends there, so 97 is plain data and nothing is answered.
TEST(InterpreterSweep, EveryByteAfterIacSbIacIsDropped) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome r = RunOne(B({255, 250, 255, b, 97}));
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(Dec(r.result), Dec(B({97})));
    EXPECT_EQ(r.end, S::tpsData);
  }
}

TEST(InterpreterSweep, EveryLastSubnegotiationDataByte) {
  // Option 24 with data 7 then b: only a last data byte of 1 gets the reply. 255 is left out
  // because a single 255 there would begin an IAC sequence rather than be a data byte.
  for (int b = 0; b < 255; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome r = RunOne(B({255, 250, 24, 7, b, 255, 240}));
    EXPECT_EQ(Describe(r.events),
              Describe(b == 1 ? std::vector<HostEvent>{Dumb()} : std::vector<HostEvent>{}));
    EXPECT_TRUE(r.result.empty());
    // The whole block is control, so nothing is returned for any b.
    EXPECT_EQ(r.end, S::tpsData);
  }
}

TEST(InterpreterSweep, EveryByteAfterIacInsideSubnegotiation) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome r = RunOne(B({255, 250, 24, 1, 255, b, 97}));
    switch (b) {
      case 240:  // SE: answered, then data
        EXPECT_EQ(Describe(r.events), Describe({Dumb()}));
        EXPECT_EQ(Dec(r.result), Dec(B({97})));
        EXPECT_EQ(r.end, S::tpsData);
        break;
      case 250:  // SB: answered, and 97 is the option code of the next one
        EXPECT_EQ(Describe(r.events), Describe({Dumb()}));
        EXPECT_TRUE(r.result.empty());
        EXPECT_EQ(r.end, S::tpsSubData);
        break;
      case 255:  // doubled IAC: a data byte of the subnegotiation, and so is 97
        EXPECT_TRUE(r.events.empty());
        EXPECT_TRUE(r.result.empty());
        EXPECT_EQ(r.end, S::tpsSubData);
        break;
      default:  // abandoned without an answer, b dropped, 97 is data
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(Dec(r.result), Dec(B({97})));
        EXPECT_EQ(r.end, S::tpsData);
    }
  }
}

TEST(InterpreterSweep, EveryByteButIacIsData) {
  // Every value but 255 passes as data, also right after a completed command.
  for (int b = 0; b < 255; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    // b stands before and after a refused IAC WILL 3, checking that b passes as data both from a
    // fresh state and straight after a completed command; the reply event is not checked here.
    const Outcome r = RunOne(B({b, 255, 251, 3, b}));
    EXPECT_EQ(Dec(r.result), Dec(B({b, b})));
    EXPECT_EQ(r.end, S::tpsData);
  }
}

// ---------------------------------------------------------------------------------------
// PeerIsTelnet

TEST(InterpreterPeer, SetAtEveryIacInDataOnly) {
  TTelnetInterpreter interp;
  RecordingHost host;
  // IACs met in tpsData: the first of 255 255, the one before WILL, the one before SB.
  // Not: the second of 255 255, the option code 255, the IACs inside the subnegotiation.
  interp.ProcessTelnetStream(B({255, 255, 255, 251, 255, 255, 250, 24, 255, 255, 1, 255, 240}),
                             host);
  // peerCalls counts every report, not only the first, so the interpreter must report at each IAC
  // met in data.
  EXPECT_EQ(host.peerCalls, 3u);
  EXPECT_TRUE(host.peerIsTelnet);
}

TEST(InterpreterPeer, NotSetWithoutIac) {
  TTelnetInterpreter interp;
  RecordingHost host;
  interp.ProcessTelnetStream(AllBytesBut255(), host);
  // An empty block after the IAC-free one must not report either.
  interp.ProcessTelnetStream(Bytes(), host);
  EXPECT_EQ(host.peerCalls, 0u);
  EXPECT_FALSE(host.peerIsTelnet);
}

// ---------------------------------------------------------------------------------------
// The same stream cut into blocks.

// Feeds `blocks` in order to a fresh interpreter; returns concatenated data and the log,
// and the state after each block but the last.
struct Fed {
  Bytes data;
  std::vector<HostEvent> events;
  // Holds one entry fewer than there are blocks, so a two-block feed reads [0], and a three-block
  // feed reads [0] and [1].
  std::vector<S> statesBetween;
};

// Empty blocks are fed like any other; the cut tests produce them at both ends of the stream.
Fed Feed(const std::vector<Bytes>& blocks) {
  TTelnetInterpreter interp;
  RecordingHost host;
  Fed f;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    f.data += interp.ProcessTelnetStream(blocks[i], host);
    if (i + 1 < blocks.size()) f.statesBetween.push_back(interp.ParseState());
  }
  f.events = host.log;
  return f;
}

// States inside subnegotiation data: a cut there may part the SEND byte from the closing IAC SE,
// which changes whether a terminal reply is sent.
bool InsideSubnegotiationData(S s) { return s == S::tpsSubData || s == S::tpsSubCommand; }

// Negotiation replies are three bytes (IAC, command, option) and terminal-type replies are longer,
// so dropping writes over three bytes removes exactly the terminal replies.
std::vector<HostEvent> WithoutTerminalReplies(const std::vector<HostEvent>& events) {
  std::vector<HostEvent> out;
  for (const auto& e : events)
    if (!(e.kind == HostEvent::Kind::Write && e.reply.size() > 3)) out.push_back(e);
  return out;
}

// Data, doubled IACs, all four negotiations with and without ECHO, dropped commands, a
// terminal-type request, an IS subnegotiation, a broken one and IAC SB IAC.
const Bytes kMixedStream = B(
    {97,  255, 251, 1,   98,  255, 255, 99,  255, 253, 24,  255, 241, 100, 255, 250, 24,  1,   255,
     240, 101, 255, 252, 1,   255, 254, 1,   255, 253, 1,   102, 255, 250, 24,  0,   255, 255, 255,
     240, 103, 255, 251, 25,  255, 254, 9,   255, 250, 24,  1,   255, 65,  104, 255, 250, 255, 66,
     105, 255, 251, 255, 255, 250, 31,  255, 255, 1,   255, 250, 24,  1,   255, 240, 106, 255});

TEST(InterpreterSplit, EveryCutOutsideSubnegotiationDataGivesTheSameResult) {
  const Fed whole = Feed({kMixedStream});
  // The stream holds three answered terminal-type requests.
  ASSERT_EQ(whole.events.size() - WithoutTerminalReplies(whole.events).size(), 3u);
  // Counts the cuts where the full logs were compared. More than half of the size + 1 cuts must
  // fall outside subnegotiation data, so the strict check really ran.
  std::size_t compared = 0;
  for (std::size_t cut = 0; cut <= kMixedStream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Cut 0 and cut size give an empty first or second block.
    const Fed split = Feed({kMixedStream.substr(0, cut), kMixedStream.substr(cut)});
    // Data and negotiation never depend on the per-call subnegotiation values.
    EXPECT_EQ(Dec(split.data), Dec(whole.data));
    EXPECT_EQ(Describe(WithoutTerminalReplies(split.events)),
              Describe(WithoutTerminalReplies(whole.events)));
    // statesBetween[0] is the state at the one cut, after the first block.
    if (!InsideSubnegotiationData(split.statesBetween[0])) {
      EXPECT_EQ(Describe(split.events), Describe(whole.events));
      ++compared;
    }
  }
  EXPECT_GT(compared, kMixedStream.size() / 2);
}

// Runs every i <= j over the stream, about n squared over two three-block runs. ASSERT stops at
// the first mismatch, so one mismatch does not flood the output.
TEST(InterpreterSplit, EveryPairOfCutsOutsideSubnegotiationDataGivesTheSameResult) {
  const Fed whole = Feed({kMixedStream});
  const std::size_t n = kMixedStream.size();
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = i; j <= n; ++j) {
      const Fed split =
          Feed({kMixedStream.substr(0, i), kMixedStream.substr(i, j - i), kMixedStream.substr(j)});
      ASSERT_EQ(Dec(split.data), Dec(whole.data)) << "cuts " << i << " " << j;
      // Both cuts must lie outside subnegotiation data for the terminal replies to be compared
      // too.
      if (!InsideSubnegotiationData(split.statesBetween[0]) &&
          !InsideSubnegotiationData(split.statesBetween[1])) {
        ASSERT_EQ(Describe(split.events), Describe(whole.events)) << "cuts " << i << " " << j;
      } else {
        ASSERT_EQ(Describe(WithoutTerminalReplies(split.events)),
                  Describe(WithoutTerminalReplies(whole.events)))
            << "cuts " << i << " " << j;
      }
    }
  }
}

TEST(InterpreterSplit, ByteAtATimeKeepsDataAndNegotiationButLosesTerminalReplies) {
  std::vector<Bytes> bytes;
  // One single-byte block per stream byte, fed in order.
  for (char c : kMixedStream) bytes.emplace_back(1, c);
  const Fed whole = Feed({kMixedStream});
  const Fed single = Feed(bytes);
  EXPECT_EQ(Dec(single.data), Dec(whole.data));
  // An IAC SE alone in its call never has a SEND byte of the same call before it.
  EXPECT_EQ(Describe(single.events), Describe(WithoutTerminalReplies(whole.events)));
}

// Each cut of a terminal-type request in the middle of a stream: the reply comes only when
// the SEND byte and the closing IAC SE arrive in the same call, or the cut is before the
// subnegotiation's data.
TEST(InterpreterSplit, TerminalTypeRequestAtEveryCut) {
  const Bytes stream = B({97, 255, 250, 24, 1, 255, 240, 98});
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Fed split = Feed({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(Dec(split.data), Dec(B({97, 98})));
    // Index 4 is SEND (1), and 5 and 6 are IAC SE. Cuts 0 to 4 put SEND with SE in the second
    // block, and cut 7 or later leaves the whole request in the first, while cuts 5 and 6 part
    // them.
    const bool answered = cut <= 4 || cut >= 7;  // not between SEND and SE
    EXPECT_EQ(Describe(split.events),
              Describe(answered ? std::vector<HostEvent>{Dumb()} : std::vector<HostEvent>{}));
  }
}

// ---------------------------------------------------------------------------------------
// A host that raises: the exception leaves at once, ParseState stays where it arose.

struct FailCase {
  const char* name;
  Bytes block;
  // Index of the write or notification call at which the host throws; kNever means it never does.
  std::size_t failWriteAt = RecordingHost::kNever;
  std::size_t failFireAt = RecordingHost::kNever;
  std::vector<HostEvent> eventsBefore = {};  // what got through before the failure
  // Calls the host saw, counting the failing one.
  std::size_t writeAttempts = 0;
  std::size_t fireAttempts = 0;
  // The state the interpreter must hold after the exception.
  S stateAfter = S::tpsData;
  // The next block, with a healthy host, continues from stateAfter.
  Bytes next = {};
  // The data the next block must return and the events the healthy host must log.
  Bytes nextResult = {};
  std::vector<HostEvent> nextEvents = {};
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// The rows show the order kept on failure. For ECHO the notification comes before the write, so a
// failing write leaves the notification logged, while a failing notification leaves the write
// untried. The state stays at the command being answered, so a next block starting with the option
// byte gets its reply.
const FailCase kFailCases[] = {
    {.name = "WriteFailsOnWill",
     .block = B({97, 255, 251, 3, 98, 255, 251, 1}),
     .failWriteAt = 0,
     .writeAttempts = 1,
     .stateAfter = S::tpsWill,
     .next = B({3, 99}),
     .nextResult = B({99}),
     .nextEvents = {W({255, 254, 3})}},
    {.name = "WriteFailsOnWillEchoAfterNotification",
     .block = B({255, 251, 1, 97}),
     .failWriteAt = 0,
     .eventsBefore = {N(C::tcServerEchoes)},
     .writeAttempts = 1,
     .fireAttempts = 1,
     .stateAfter = S::tpsWill,
     .next = B({1}),
     .nextResult = Bytes(),
     .nextEvents = {N(C::tcServerEchoes), W({255, 253, 1})}},
    {.name = "WriteFailsOnDo",
     .block = B({255, 253, 24, 97}),
     .failWriteAt = 0,
     .writeAttempts = 1,
     .stateAfter = S::tpsDo,
     .next = B({24, 97}),
     .nextResult = B({97}),
     .nextEvents = {W({255, 251, 24})}},
    {.name = "WriteFailsOnWont",
     .block = B({255, 252, 5, 97}),
     .failWriteAt = 0,
     .writeAttempts = 1,
     .stateAfter = S::tpsWont,
     .next = B({5}),
     .nextResult = Bytes(),
     .nextEvents = {W({255, 254, 5})}},
    {.name = "WriteFailsOnDont",
     .block = B({255, 254, 5, 97}),
     .failWriteAt = 0,
     .writeAttempts = 1,
     .stateAfter = S::tpsDont,
     .next = B({5}),
     .nextResult = Bytes(),
     .nextEvents = {W({255, 252, 5})}},
    {.name = "WriteFailsOnSecondReply",
     .block = B({97, 255, 253, 24, 98, 255, 254, 5, 99}),
     .failWriteAt = 1,
     .eventsBefore = {W({255, 251, 24})},
     .writeAttempts = 2,
     .stateAfter = S::tpsDont,
     .next = B({5, 100}),
     .nextResult = B({100}),
     .nextEvents = {W({255, 252, 5})}},
    {.name = "WriteFailsOnTerminalReplyAtSe",
     .block = B({97, 255, 250, 24, 1, 255, 240, 98, 255, 251, 1}),
     .failWriteAt = 0,
     .writeAttempts = 1,
     .stateAfter = S::tpsSubCommand,
     // The next call starts without SubLastByte: IAC SE there is not answered again.
     .next = B({240, 99}),
     .nextResult = B({99}),
     .nextEvents = {}},
    {.name = "WriteFailsOnTerminalReplyAtSb",
     .block = B({255, 250, 24, 1, 255, 250, 24, 1, 255, 240}),
     .failWriteAt = 0,
     .writeAttempts = 1,
     .stateAfter = S::tpsSubCommand,
     .next = B({250, 24, 1, 255, 240}),
     .nextResult = Bytes(),
     .nextEvents = {Dumb()}},
    {.name = "HandlerFailsOnWillEcho",
     .block = B({97, 255, 251, 1, 98}),
     .failFireAt = 0,
     .fireAttempts = 1,
     .stateAfter = S::tpsWill,
     .next = B({1, 99}),
     .nextResult = B({99}),
     .nextEvents = {N(C::tcServerEchoes), W({255, 253, 1})}},
    {.name = "HandlerFailsOnDoEcho",
     .block = B({255, 253, 1, 98}),
     .failFireAt = 0,
     .fireAttempts = 1,
     .stateAfter = S::tpsDo,
     .next = B({31}),
     .nextResult = Bytes(),
     .nextEvents = {W({255, 252, 31})}},
    {.name = "HandlerFailsOnWontEcho",
     .block = B({255, 252, 1, 98}),
     .failFireAt = 0,
     .fireAttempts = 1,
     .stateAfter = S::tpsWont,
     .next = B({1}),
     .nextResult = Bytes(),
     .nextEvents = {N(C::tcClientEchoes), W({255, 254, 1})}},
    {.name = "HandlerFailsOnDontEcho",
     .block = B({255, 254, 1, 98}),
     .failFireAt = 0,
     .fireAttempts = 1,
     .stateAfter = S::tpsDont,
     .next = B({1}),
     .nextResult = Bytes(),
     .nextEvents = {N(C::tcClientNoEcho), W({255, 252, 1})}},
    {.name = "HandlerFailsOnSecondNotification",
     .block = B({255, 251, 1, 97, 255, 254, 1, 255, 253, 1}),
     .failFireAt = 1,
     .eventsBefore = {N(C::tcServerEchoes), W({255, 253, 1})},
     .writeAttempts = 1,
     .fireAttempts = 2,
     .stateAfter = S::tpsDont,
     .next = B({7}),
     .nextResult = Bytes(),
     .nextEvents = {W({255, 252, 7})}},
};

class HostFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(HostFails, LeavesAtOnceKeepingTheState) {
  const FailCase& c = GetParam();
  TTelnetInterpreter interp;
  RecordingHost host;
  host.failWriteAt = c.failWriteAt;
  host.failFireAt = c.failFireAt;
  // The HostFailure must leave ProcessTelnetStream unchanged; the host's counters then show that
  // no call was tried after it.
  EXPECT_THROW(interp.ProcessTelnetStream(c.block, host), HostFailure);
  EXPECT_EQ(Describe(host.log), Describe(c.eventsBefore));
  EXPECT_EQ(host.writeAttempts, c.writeAttempts);  // nothing after the failure was tried
  EXPECT_EQ(host.fireAttempts, c.fireAttempts);
  EXPECT_EQ(interp.ParseState(), c.stateAfter);

  // The same interpreter continues with a fresh host that never fails, showing that the kept state
  // resumes the stream.
  RecordingHost healthy;
  EXPECT_EQ(Dec(interp.ProcessTelnetStream(c.next, healthy)), Dec(c.nextResult));
  EXPECT_EQ(Describe(healthy.log), Describe(c.nextEvents));
  // Every row's next block ends outside any command, in tpsData.
  EXPECT_EQ(interp.ParseState(), S::tpsData);
}

INSTANTIATE_TEST_SUITE_P(Interpreter, HostFails, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

namespace {

// host.negotiated records each answered request as its command and option, then the reply written,
// in decimal. The NOP gets no entry and 'x' is returned as data. The terminal-type request appears
// as 250 24, with the reply built from the default terminal.
TEST(InterpreterTrace, EachNegotiationIsReportedWithItsReplyAfterTheWrite) {
  RecordingHost host;
  TTelnetInterpreter interpreter;
  // WILL ECHO, DO TERMINAL-TYPE, SB TERMINAL-TYPE SEND SE, DONT 5, and a NOP (no reply).
  const Bytes block =
      BytesOf({255, 251, 1, 255, 253, 24, 255, 250, 24, 1, 255, 240, 255, 254, 5, 255, 241, 'x'});
  EXPECT_EQ(interpreter.ProcessTelnetStream(block, host), "x");
  EXPECT_EQ(host.negotiated,
            (std::vector<std::string>{"251 1: 255 253 1", "253 24: 255 251 24",
                                      "250 24: 255 250 24 0 100 117 109 98 255 240",
                                      "254 5: 255 252 5"}));
  // A reply that cannot be written is not reported.
  RecordingHost failing;
  // The first write fails, so nothing is recorded: an entry is added only after its reply has been
  // written.
  failing.failWriteAt = 0;
  EXPECT_THROW(TTelnetInterpreter().ProcessTelnetStream(BytesOf({255, 251, 1}), failing),
               HostFailure);
  EXPECT_TRUE(failing.negotiated.empty());
}

}  // namespace
