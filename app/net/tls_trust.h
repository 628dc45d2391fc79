#pragma once

// Adds the authorities of the PEM file named by TERVAN_CA_FILE to the process's default TLS
// configuration, once; every later TLS connection (HTTP, IMAP, SMTP) trusts them too. They are
// the only extra authorities: nothing else widens what a connection trusts.
namespace TlsTrust {
void addExtraAuthorities();
}
