// The health-check profile record `HealthCheckConfigRecord`: one profile as
// the realm master keeps it and copies it whole into the signals to the
// probes and the results database, so a message format: 616 bytes, big-endian
// words, NUL-terminated texts in fixed fields (widths include the NUL), unused
// bytes zero. The per-method part at 100 holds one member at a time; members
// share the request slot (100), the response slot (229) and the mode word
// (360) where their fields play the same role.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fulcrum {

inline constexpr size_t kShcProfileSize = 616;

// The common part.
inline constexpr size_t kShcProfileNext = 0;  // list links (arena addresses; zero in signals)
inline constexpr size_t kShcProfilePrev = 4;
inline constexpr size_t kShcProfileName = 8;
inline constexpr size_t kShcProfileNameWidth = 68;
inline constexpr size_t kShcProfileType = 76;
inline constexpr size_t kShcProfileInterval = 80;
inline constexpr size_t kShcProfileRetries = 84;
inline constexpr size_t kShcProfileFailureThreshold = 88;
inline constexpr size_t kShcProfileTimeout = 92;
inline constexpr size_t kShcProfileCount = 96;
inline constexpr size_t kShcProfileAction = 592;
inline constexpr size_t kShcProfilePassiveSuccessiveCount = 596;
inline constexpr size_t kShcProfilePassiveActivityThreshold = 600;
inline constexpr size_t kShcProfilePassiveMinPollCycles = 604;
inline constexpr size_t kShcProfilePassiveUpdateTolerance = 608;
inline constexpr size_t kShcProfilePassiveInterProcessTimeout = 612;

// The shared slots (the request slot is kShcProfileRequest, shc_utility.h).
inline constexpr size_t kShcProfileResponse = 229;
inline constexpr size_t kShcProfileResponseWidth = 129;
inline constexpr size_t kShcProfileMode = 360;  // HTTPMode, DNSMode, RAWMode

// RADIUSSpecific
inline constexpr size_t kShcRadiusUserName = 358;
inline constexpr size_t kShcRadiusPassword = 423;
inline constexpr size_t kShcRadiusSecret = 488;
inline constexpr size_t kShcRadiusNasId = 553;
inline constexpr size_t kShcRadiusMode = 588;

// FTPSpecific, POP3Specific, IMAP4Specific: the mode words and the login.
inline constexpr size_t kShcMailMode = 100;
inline constexpr size_t kShcMailTerminationMode = 104;
inline constexpr size_t kShcMailUserName = 108;
inline constexpr size_t kShcMailPassword = 173;
inline constexpr size_t kShcImap4Mbox = 238;

// SMTPSpecific (modes as above)
inline constexpr size_t kShcSmtpDomainName = 108;
inline constexpr size_t kShcSmtpFromName = 141;
inline constexpr size_t kShcSmtpToName = 174;
inline constexpr size_t kShcSmtpMsgSubject = 207;
inline constexpr size_t kShcSmtpMsgBody = 240;

// RTSPSpecific
inline constexpr size_t kShcRtspMode = 100;
inline constexpr size_t kShcRtspRequestFile = 104;
inline constexpr size_t kShcRtspRequest = 169;

// ScriptSpecific (the commands lie in the request slot)
inline constexpr size_t kShcScriptFile = 358;
inline constexpr size_t kShcScriptDescriptor = 423;
inline constexpr size_t kShcScriptDescriptorWidth = 16;
inline constexpr size_t kShcScriptArg1 = 440;  // four arguments, 33 bytes apart
inline constexpr size_t kShcScriptFound = 572;

// PASSTHRUSpecific (words): the mode, and where the probe's traffic goes
// through the target.
inline constexpr size_t kShcPassThruMode = 100;
inline constexpr size_t kShcPassThruDstAddress = 104;
inline constexpr size_t kShcPassThruDstPort = 108;
inline constexpr size_t kShcPassThruEchoStringSize = 112;

// Field widths.
inline constexpr size_t kShcText65 = 65;
inline constexpr size_t kShcText33 = 33;

// The probe methods (SHCtype) the rules look at, and the built-in profile.
inline constexpr uint32_t kShcTypeTcp = 4;
inline constexpr uint32_t kShcTypeHttp = 5;
inline constexpr uint32_t kShcTypeFtp = 6;
inline constexpr uint32_t kShcTypeList = 7;
inline constexpr uint32_t kShcTypeDnsUdp = 8;
inline constexpr uint32_t kShcTypeDnsTcp = 9;
inline constexpr uint32_t kShcTypeRadius = 10;
inline constexpr uint32_t kShcTypeRawUdp = 11;
inline constexpr uint32_t kShcTypeRawTcp = 12;
inline constexpr uint32_t kShcTypeRtsp = 13;
inline constexpr uint32_t kShcTypeScript = 14;
inline constexpr uint32_t kShcTypePop3 = 15;
inline constexpr uint32_t kShcTypeSmtp = 16;
inline constexpr uint32_t kShcTypeImap4 = 17;
inline constexpr uint32_t kShcTypeNone = 1002;
inline constexpr char kShcProfileNone[] = "none";

// Sets of probe methods, one bit per SHCtype value: the methods whose member
// holds a field.
constexpr uint32_t shcMethodBit(uint32_t type) { return type < 32 ? 1u << type : 0; }
inline constexpr uint32_t kShcHttpMethods = shcMethodBit(kShcTypeHttp);
inline constexpr uint32_t kShcDnsMethods = shcMethodBit(kShcTypeDnsUdp) | shcMethodBit(kShcTypeDnsTcp);
inline constexpr uint32_t kShcRawMethods = shcMethodBit(kShcTypeRawUdp) | shcMethodBit(kShcTypeRawTcp);
inline constexpr uint32_t kShcRadiusMethods = shcMethodBit(kShcTypeRadius);
inline constexpr uint32_t kShcLoginMethods =
    shcMethodBit(kShcTypeFtp) | shcMethodBit(kShcTypePop3) | shcMethodBit(kShcTypeImap4);

}  // namespace fulcrum
