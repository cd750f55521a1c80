// A throw-away public-key infrastructure for loopback TLS tests.
//
// Everything is generated in memory with the OpenSSL API the first time a
// test asks for it, once per process; nothing is written to disk and no key
// material is checked in. All keys are ECDSA P-256, all certificates are
// valid from one hour ago for 30 days.
//
// - ca_cert_pem: a self-signed test CA ("daxo test CA").
// - server_cert_pem / server_key_pem: a server certificate signed by that CA,
//   valid for the DNS name "localhost" and the IP address 127.0.0.1.
// - wrong_host_cert_pem / wrong_host_key_pem: signed by the same CA, valid
//   only for "not-this-host.invalid" (a host-name check must reject it).
// - other_ca_cert_pem: an unrelated self-signed CA that signed nothing above.
#pragma once

#include <string>

namespace daxo::standin {

struct TestPki {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::string wrong_host_cert_pem;
  std::string wrong_host_key_pem;
  std::string other_ca_cert_pem;
};

// Thread-safe; generated on the first call, then the same for the process.
const TestPki& test_pki();

}  // namespace daxo::standin
