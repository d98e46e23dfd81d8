#pragma once
#include <ace/INET_Addr.h>

#include <string>

namespace tavok {

// IPv4 address texts "a.b.c.d:port" (the managedKey form) and back.
std::string addressText(const ACE_INET_Addr& address);
// False (and the address unchanged) when the text is not "a.b.c.d:port".
bool addressFromText(const std::string& text, ACE_INET_Addr& address);
// Marks a descriptor close-on-exec.
void setCloseOnExec(ACE_HANDLE handle);
// Sends small frames at once (no waiting for the peer's delayed
// acknowledgement of the previous one) on a TCP connection.
void setNoDelay(ACE_HANDLE handle);

}  // namespace tavok
