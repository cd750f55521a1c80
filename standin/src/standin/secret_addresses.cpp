/*
 * Pairs each of the 20 characters with the marker in five spellings and puts every spelling into
 * seven addresses, which gives 20 x 5 x 7 = 700 entries. Nothing is percent-encoded.
 */
#include "standin/secret_addresses.hpp"

namespace daxo::standin {

std::vector<std::string> addresses_with_secret_marker(std::string_view scheme, std::string_view host,
                                                      std::string_view user) {
  // The reserved characters of URLs, "%" and a space.
  constexpr std::string_view kCharacters = ":/?#[]@!$&'()*+,;=% ";
  const std::string marker(kSecretMarker);
  const std::string start = std::string(scheme) + "://";
  const std::string at_host = "@" + std::string(host);
  std::vector<std::string> out;
  for (char c : kCharacters) {
    const std::string ch(1, c);
    // With "/" and the user name "user", the fourth spelling yields "user:12/" and then the
    // marker, which a parser can take for host "user", port 12 and a path.
    for (const std::string& secret :
         {ch + marker, marker + ch, marker + ch + marker, "12" + ch + marker, marker + ch + "12"}) {
      const std::string with_user = start + std::string(user) + ":" + secret + at_host;
      out.push_back(with_user);
      out.push_back(with_user + "/path");
      out.push_back(with_user + "/path?q=1#f");
      out.push_back(start + secret + at_host + "/path");  // the secret as the user name
      out.push_back(start + std::string(host) + "/path?token=" + secret);
      out.push_back(start + std::string(host) + "/path#access_token=" + secret);
      out.push_back(start + std::string(host) + "/path?x=1#" + secret);
    }
  }
  return out;
}

}  // namespace daxo::standin
