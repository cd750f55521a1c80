#include "shell/dialogs/documents/embedded_documents.hpp"

#include <array>

namespace daxo_app_shared::shell::documents {

namespace {

constexpr std::string_view kAboutEn = R"doc(<!DOCTYPE html>
<html lang="en"><head><style>h1 { font-size: 20px; } p { margin: 8px 0; }</style></head>
<body>
<h1>tovra.cal</h1>
<p>Version ${appversion}</p>
<p>A calendar for your desktop: your own calendars and the ones shared with you, reminders, connected Google calendars, contacts and a wellbeing journal, in one window that works the same on every Linux desktop.</p>
</body></html>
)doc";

constexpr std::string_view kPrivacyEn = R"doc(<!DOCTYPE html>
<html lang="en"><head><style>h1 { font-size: 20px; } h2 { font-size: 16px; } p, li { margin: 6px 0; }</style></head>
<body>
<h1>Privacy Policy</h1>
<p>This policy describes what tovra.cal sends to the services of its maker, what it keeps on your computer, and what you can do about either. It covers the desktop program only.</p>
<h2>What the program sends</h2>
<ul>
<li><b>Your account.</b> Signing in sends your e-mail address and password to the sign-in service, which answers with a session. The program sends that session with every later request so that the services know the request is yours.</li>
<li><b>Your calendars, events and reminders.</b> What you create, change or delete is sent to the calendar service, which stores it and shares it with the people you share a calendar with.</li>
<li><b>Contacts and your profile.</b> Your name, picture, public identity and the contacts you add are sent to the services that keep them.</li>
<li><b>Wellbeing data.</b> Habits, check-ins, journal entries and affirmations you record are sent to the wellbeing service, which stores them for your account.</li>
<li><b>This device.</b> When you sign in, the program registers the device with a keyed hash of its identity (not the identity itself), a name, the operating system and the program's version, so you can see and remove your devices in Settings.</li>
<li><b>Usage events.</b> The program records which screens you open (for example "privacy" when you open this page) together with your account id and an installation id made on this computer, and sends them to the maker's analytics service. They contain no calendar content.</li>
<li><b>Feedback.</b> A bug report, feature request or survey answer you submit is sent with the program's version and the platform name ("linux").</li>
</ul>
<h2>What the program keeps on your computer</h2>
<ul>
<li>Your sign-in records (the session and its tokens) are kept in files under your home folder. They are obfuscated, not encrypted: anyone who can read your files can read them.</li>
<li>When you connect a Google account, its calendars and events are cached on your computer so they show without a connection; the refresh token is kept with the sign-in records.</li>
<li>Settings such as the interface language and theme, a request you have not yet been able to submit, and which calendars you have ticked.</li>
</ul>
<h2>Google Calendar</h2>
<p>Connecting a Google account lets the program read and change the calendars you allow, on your behalf. That data goes between your computer and Google; a copy is cached locally as described above.</p>
<h2>Your choices</h2>
<ul>
<li>You can sign out at any time; the connection to the services ends and the session is removed from this computer.</li>
<li>You can remove a device from your account in Settings.</li>
<li>You can delete your account in Settings; the services then remove what they keep for it.</li>
</ul>
<h2>Questions</h2>
<p>Write to <a href="mailto:privacy@tovra.example">privacy@tovra.example</a> or read the current version of this policy at <a href="https://tovra.example/privacy">https://tovra.example/privacy</a>.</p>
</body></html>
)doc";

constexpr std::string_view kTermsEn = R"doc(<!DOCTYPE html>
<html lang="en"><head><style>h1 { font-size: 20px; } h2 { font-size: 16px; } p, li { margin: 6px 0; }</style></head>
<body>
<h1>Terms and Conditions</h1>
<p>These terms apply when you use tovra.cal and the services it connects to. By creating an account or signing in you accept them.</p>
<h2>Your account</h2>
<p>Keep your password to yourself and tell us when you think someone else has used your account. You are responsible for what is done with it.</p>
<h2>Your content</h2>
<p>Calendars, events, contacts and journal entries you create remain yours. You allow the services to store them, show them to the people you share them with, and copy them as needed to keep the service running.</p>
<h2>Fair use</h2>
<ul>
<li>Do not use the program or the services to harm others, to send unwanted messages, or to break the law.</li>
<li>Do not try to reach data that is not yours or to overload the services.</li>
</ul>
<h2>Changes and availability</h2>
<p>The program and the services change over time. We try to keep them available, but cannot promise they will always be, and we may ask you to update the program before it connects again.</p>
<h2>Liability</h2>
<p>The program is provided as it is. As far as the law allows, the maker is not liable for lost data or other damage arising from its use. Keep your own copy of anything important.</p>
<h2>Ending</h2>
<p>You can delete your account at any time in Settings. We may close an account that breaks these terms.</p>
<h2>Contact</h2>
<p>Questions about these terms: <a href="mailto:terms@tovra.example">terms@tovra.example</a>; the current version is at <a href="https://tovra.example/terms">https://tovra.example/terms</a>.</p>
</body></html>
)doc";

}  // namespace

std::string_view embedded_document(DocumentSet set, AppLanguage /*language*/) noexcept {
  // Every language shows the English documents until their translations
  // are approved.
  switch (set) {
    case DocumentSet::About:
      return kAboutEn;
    case DocumentSet::Privacy:
      return kPrivacyEn;
    case DocumentSet::Terms:
      return kTermsEn;
  }
  return kAboutEn;
}

std::string substitute_app_version(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  constexpr std::string_view kPlaceholder = "${appversion}";
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(kPlaceholder, from)) != std::string_view::npos; from = at + kPlaceholder.size()) {
    out.append(text.substr(from, at - from));
    out.append(zrcore::kAppVersion);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace daxo_app_shared::shell::documents
