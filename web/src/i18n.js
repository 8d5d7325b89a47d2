// The two text tables. Keys missing from Czech fall back to English, then to
// the key itself (see tr in state.js). A text with a count "{n}" may be a list
// of forms: English one, other; Czech one, two to four, five and more (and 0).

import * as ravizavTexts from './i18n/ravizav.js';
import * as clientTexts from './i18n/client.js';
import * as friendsTexts from './i18n/friends.js';
import * as settingsTexts from './i18n/settings.js';
import * as loginTexts from './i18n/login.js';

const DISCLAIMER = 'NOT AN OFFICIAL MINECRAFT PRODUCT. NOT APPROVED BY OR ASSOCIATED WITH MOJANG OR MICROSOFT.';

export const en = {
  // shell
  home: 'Home', play: 'Play', servers: 'Ravizav', ravizav: 'Ravizav', client: 'Corvane Client', friends: 'Friends',
  settings: 'Settings', account: 'Corvane account', soon: 'SOON', beta: 'BETA', signIn: 'Sign in to Corvane',
  optional: 'optional', notSignedIn: 'Not signed in', offline: 'offline', sNotFound: 'not found', disclaimer: DISCLAIMER,
  unreachable: 'unreachable',
  // notifications
  nMoreMsgs: ['{n} new message', '{n} new messages'], nSumMsgs: ['{n} message', '{n} messages'],
  nSumReq: ['{n} friend update', '{n} friend updates'], nSumOther: '{n} other',
  nWhilePlaying: 'While you were playing', nReady: 'Minecraft {v} ready',
  nReadyClient: 'Corvane Client installed – press Play in the Minecraft Launcher.',
  nReadyVanilla: 'Press Play in the Minecraft Launcher.', nUpdated: 'Corvane Ravizav updated to {v}',
  nUpdatedP: 'See what changed in Settings → About.', nFriendReq: 'sent you a friend request',
  nFriendAcc: 'accepted your friend request', openChat: 'Open chat',
  // Home and Play
  t1: '// minecraft: java edition', t1p: 'The official Minecraft Launcher with a ready profile, our servers in Multiplayer and the Corvane Client.',
  t2: '// corvane servers', t2p: 'Our servers, added to your Multiplayer list automatically.',
  openRavizav: 'Open Ravizav', changeVersion: 'change version ▾', latestRelease: 'Latest release',
  live: 'live · corvane.example · every\u00a060\u00a0s', official: 'official launcher', clientSoon: 'corvane client',
  clientSoonP: 'Fabric + performance mods, installed per profile.', accountCard: 'account',
  accountCardP: 'Friends and chat need an account; playing does not.', chooseVersion: 'Choose version',
  releases: 'Releases', snapshots: 'Snapshots', old: 'Old (beta/alpha)', withClient: 'With client', search: 'search',
  colVersion: 'Version', colReleased: 'Released', colClient: 'Client', vanillaOnly: 'vanilla', latest: 'latest',
  profile: 'profile', perfPack: 'Performance pack', perfPackP: 'Available with the Corvane Client on.',
  clientP: 'Fabric with our client mod and performance mods, in the profile\'s own folder.', memory: 'Memory',
  ramDefault: 'launcher default', playBtn: '▶ PLAY', noVersionList: 'No version list yet',
  playNoteNoVersion: 'Once the version list has loaded, pick a version to play.',
  playNote: 'Opens the official Minecraft Launcher with the profile ', playNote2: 'Press Play there.',
  officialStarts: 'The official launcher starts the game and signs you in with your Microsoft account.',
  fromManifest: 'version list from piston-meta.mojang.com', noRavizav: 'No servers right now.',
  versionsFailed: "Can't load the Minecraft version list ({e})",
  noVersionMatch: 'No version matches “{q}”.', noVersions: 'No versions in this list.',
  noClientVersions: 'No version has the Corvane Client yet – Releases are played vanilla.',
  clientVer: 'Corvane Client {v}', clientNotFor: 'Not available for {v} yet.',
  clientUnavailable: 'Client information unavailable ({e}).', presetMax: 'Max FPS', presetBal: 'Balanced',
  presetQual: 'Quality + shaders', presetMaxP: 'Every frame counts: lowest settings, fastest mods.',
  presetBalP: 'Smooth and good-looking: the default.', presetQualP: 'Best looks, shader support; needs a good GPU.',
  // launch overlay
  prepTitle: 'Getting Minecraft {v} ready', stepVersion: 'Minecraft version from Mojang',
  stepLauncher: 'Official Minecraft Launcher', stepClient: 'Corvane Client · Fabric + mods',
  stepProfile: 'Profile + own game folder', stepRavizav: 'Multiplayer list (servers.dat)',
  stepOpen: 'Opening the official launcher', done: 'Done', close: 'Close', retry: 'Try again',
  doneTitle: 'Minecraft Launcher is opening',
  runningHereT: 'Minecraft is already running with this profile',
  runningHereP: 'Switch to the game window – a second game in the folder of {p} would clash with the running one.',
  doneP: 'In the official launcher pick the profile {p} and press Play. It downloads the game on first start.',
  preparedOnly: 'Profile {p} is ready. Install the official Minecraft Launcher, then pick this profile there.',
  mpPreview: 'multiplayer preview', yoursKept: 'your servers kept',
  yoursKeptN: ['{n} your server kept', '{n} your servers kept'], added: 'added', updated: 'updated',
  created: 'created', yourServer: 'Your server', dismissedNote: 'you removed {n} – not added back (Sync again in Settings)',
  errRunning: 'The Minecraft Launcher is running. Close it first – it rewrites its profiles when it exits.',
  errRunningT: 'Close the Minecraft Launcher first', errNotInstalled: "The official Minecraft Launcher wasn't found on this computer.",
  errNotInstalledT: 'Minecraft Launcher not found', getLauncher: 'Get the Minecraft Launcher',
  prepareOnly: 'Prepare profile only', errGeneric: 'Something went wrong',
  errClientT: "The Corvane Client couldn't be prepared", errMcDirT: "The game folder can't be written",
  errMcDir: "Couldn't write to the game folder {dir}: {e}. It is set under Settings → Game folder: choose another folder there or make this one writable.",
  openSettings: 'Open Settings',
  errClient: 'The Corvane Client could not be prepared ({e}). To play without it, switch it off on the Corvane Client page and press Play again.',
  clientPageBtn: 'Open the Corvane Client page', clientUnknown: 'Corvane Client (its details could not be loaded)',
  warnGameRunning: 'Minecraft is running with this folder – server list will update next time.',
  warnRavizavOffline: "Couldn't load Corvane servers (offline) – profile prepared anyway.",
  snapEnabled: 'Snapshots enabled in the launcher', histEnabled: 'Historical versions enabled in the launcher',
  lastPlayedUnsaved: "The game is ready, but the last played version wasn't saved ({e}).",
  log: 'log', latestFallback: 'latest release', launcherClosed: 'closed ✓', clientOnFor: 'Fabric {l} · Corvane Client {c}',
  clientDl: ['{n} mod · {d} downloaded', '{n} mods · {d} downloaded'], clientUpToDate: ['{n} mod · up to date', '{n} mods · up to date'],
  clientFromCache: ['{n} mod · copied from the download cache', '{n} mods · copied from the download cache'],
  clientSkipped: 'mods left as they are while the game runs',
  clientOffRemoved: 'Client off – its mods removed from this profile ({n})',
  launcherMissingPrep: 'not found – profile prepared without it',
  preparedFound: 'Profile {p} is ready. Pick it in the official Minecraft Launcher and press Play.',
  listProfile: 'This profile', listMain: 'Main list', notWritten: 'Not written – see the step on the left.',
  notWrittenRunning: 'Not written – Minecraft is running with this folder.',
};

export const cz = {
  home: 'Domů', play: 'Hrát', servers: 'Ravizav', ravizav: 'Ravizav', client: 'Corvane Client', friends: 'Přátelé',
  settings: 'Nastavení', account: 'Účet Corvane', soon: 'BRZY', beta: 'BETA', signIn: 'Přihlásit se do Corvane',
  optional: 'nepovinné', notSignedIn: 'Nepřihlášen', offline: 'offline', sNotFound: 'nenalezen', disclaimer: DISCLAIMER,
  unreachable: 'nedostupné',
  nMoreMsgs: ['{n} nová zpráva', '{n} nové zprávy', '{n} nových zpráv'], nSumMsgs: ['{n} zpráva', '{n} zprávy', '{n} zpráv'],
  nSumReq: ['{n} změna u přátel', '{n} změny u přátel', '{n} změn u přátel'], nSumOther: ['{n} další', '{n} další', '{n} dalších'],
  nWhilePlaying: 'Zatímco jsi hrál', nReady: 'Minecraft {v} připraven',
  nReadyClient: 'Corvane Client nainstalován – stiskni Hrát v Minecraft Launcheru.',
  nReadyVanilla: 'Stiskni Hrát v Minecraft Launcheru.', nUpdated: 'Corvane Ravizav aktualizován na {v}',
  nUpdatedP: 'Co je nového, najdeš v Nastavení → O aplikaci.', nFriendReq: 'ti poslal(a) žádost o přátelství',
  nFriendAcc: 'přijal(a) tvou žádost o přátelství', openChat: 'Otevřít chat',
  t1: '// minecraft: java edition', t1p: 'Oficiální Minecraft Launcher s připraveným profilem, naše servery v Multiplayeru a Corvane Client.',
  t2: '// servery corvane', t2p: 'Naše servery, automaticky přidané do tvého seznamu v Multiplayeru.',
  openRavizav: 'Otevřít Ravizav', changeVersion: 'změnit verzi ▾', latestRelease: 'Nejnovější vydání',
  live: 'živě · corvane.example · každých\u00a060\u00a0s', official: 'oficiální launcher', clientSoon: 'corvane client',
  clientSoonP: 'Fabric + výkonnostní mody, instalované pro každý profil.', accountCard: 'účet',
  accountCardP: 'Přátelé a chat potřebují účet, hraní ne.', chooseVersion: 'Vyber verzi',
  releases: 'Vydání', snapshots: 'Snapshoty', old: 'Staré (beta/alfa)', withClient: 'S klientem', search: 'hledat',
  colVersion: 'Verze', colReleased: 'Vydáno', colClient: 'Klient', vanillaOnly: 'vanilla', latest: 'nejnovější',
  profile: 'profil', perfPack: 'Výkonnostní balíček', perfPackP: 'Dostupné se zapnutým Corvane Clientem.',
  clientP: 'Fabric s naším klientským modem a výkonnostními mody ve vlastní složce profilu.', memory: 'Paměť',
  ramDefault: 'výchozí launcheru', playBtn: '▶ HRÁT', noVersionList: 'Zatím žádný seznam verzí',
  playNoteNoVersion: 'Až se načte seznam verzí, vyber verzi, kterou chceš hrát.',
  playNote: 'Otevře oficiální Minecraft Launcher s profilem ', playNote2: 'Tam stiskni Hrát.',
  officialStarts: 'Hru spouští oficiální launcher a přihlásí tě tvým účtem Microsoft.',
  fromManifest: 'seznam verzí z piston-meta.mojang.com', noRavizav: 'Teď tu nejsou žádné servery.',
  versionsFailed: 'Seznam verzí Minecraftu se nepodařilo načíst ({e})',
  noVersionMatch: 'Hledání „{q}“ neodpovídá žádná verze.', noVersions: 'V tomto seznamu nejsou žádné verze.',
  noClientVersions: 'Corvane Client zatím není pro žádnou verzi – vydání se hrají ve vanille.',
  clientVer: 'Corvane Client {v}', clientNotFor: 'Pro {v} zatím není k dispozici.',
  clientUnavailable: 'Informace o klientovi nejsou k dispozici ({e}).', presetMax: 'Max FPS', presetBal: 'Vyvážené',
  presetQual: 'Kvalita + shadery', presetMaxP: 'Každý snímek se počítá: nejnižší nastavení, nejrychlejší mody.',
  presetBalP: 'Plynulé a hezké: výchozí volba.', presetQualP: 'Nejlepší vzhled, podpora shaderů; chce dobrou grafiku.',
  prepTitle: 'Připravuji Minecraft {v}', stepVersion: 'Verze Minecraftu od Mojangu',
  stepLauncher: 'Oficiální Minecraft Launcher', stepClient: 'Corvane Client · Fabric + mody',
  stepProfile: 'Profil + vlastní herní složka', stepRavizav: 'Seznam v Multiplayeru (servers.dat)',
  stepOpen: 'Otevírám oficiální launcher', done: 'Hotovo', close: 'Zavřít', retry: 'Zkusit znovu',
  doneTitle: 'Minecraft Launcher se otevírá',
  runningHereT: 'Minecraft s tímto profilem už běží',
  runningHereP: 'Přepni se do okna hry – druhá hra ve složce profilu {p} by si s běžící překážela.',
  doneP: 'V oficiálním launcheru vyber profil {p} a stiskni Hrát. Při prvním spuštění si stáhne hru.',
  preparedOnly: 'Profil {p} je připraven. Nainstaluj oficiální Minecraft Launcher a vyber v něm tento profil.',
  mpPreview: 'náhled multiplayeru', yoursKept: 'tvé servery ponechány',
  yoursKeptN: ['{n} tvůj server ponechán', '{n} tvé servery ponechány', '{n} tvých serverů ponecháno'], added: 'přidáno', updated: 'aktualizováno',
  created: 'vytvořen', yourServer: 'Tvůj server', dismissedNote: 'odebral jsi {n} – nepřidáno zpět (Synchronizuj znovu v Nastavení)',
  errRunning: 'Minecraft Launcher běží. Nejdřív ho zavři – při ukončení přepisuje své profily.',
  errRunningT: 'Nejdřív zavři Minecraft Launcher', errNotInstalled: 'Oficiální Minecraft Launcher nebyl v tomto počítači nalezen.',
  errNotInstalledT: 'Minecraft Launcher nenalezen', getLauncher: 'Stáhnout Minecraft Launcher',
  prepareOnly: 'Jen připravit profil', errGeneric: 'Něco se pokazilo',
  errClientT: 'Corvane Client se nepodařilo připravit', errMcDirT: 'Do složky hry nelze zapisovat',
  errMcDir: 'Do složky hry {dir} se nepodařilo zapsat: {e}. Nastavuje se v Nastavení → Složka hry: vyber tam jinou složku, nebo do této povol zápis.',
  openSettings: 'Otevřít Nastavení',
  errClient: 'Corvane Client se nepodařilo připravit ({e}). Chceš-li hrát bez něj, vypni ho na stránce Corvane Client a stiskni znovu Hrát.',
  clientPageBtn: 'Otevřít stránku Corvane Client', clientUnknown: 'Corvane Client (jeho údaje se nepodařilo načíst)',
  warnGameRunning: 'Minecraft s touto složkou běží – seznam serverů se aktualizuje příště.',
  warnRavizavOffline: 'Servery Corvane se nepodařilo načíst (offline) – profil je i tak připraven.',
  snapEnabled: 'Snapshoty v launcheru zapnuty', histEnabled: 'Historické verze v launcheru zapnuty',
  lastPlayedUnsaved: 'Hra je připravená, ale naposledy hranou verzi se nepodařilo uložit ({e}).',
  log: 'záznam', latestFallback: 'nejnovější vydání', launcherClosed: 'zavřen ✓', clientOnFor: 'Fabric {l} · Corvane Client {c}',
  clientDl: ['{n} mod · staženo {d}', '{n} mody · staženo {d}', '{n} modů · staženo {d}'],
  clientUpToDate: ['{n} mod · aktuální', '{n} mody · aktuální', '{n} modů · aktuální'],
  clientFromCache: ['{n} mod · zkopírován z mezipaměti stahování', '{n} mody · zkopírovány z mezipaměti stahování',
    '{n} modů · zkopírováno z mezipaměti stahování'],
  clientSkipped: 'mody ponechány beze změny, dokud hra běží',
  clientOffRemoved: 'Klient vypnut – jeho mody odebrány z tohoto profilu ({n})',
  launcherMissingPrep: 'nenalezen – profil připraven bez něj',
  preparedFound: 'Profil {p} je připraven. Vyber ho v oficiálním Minecraft Launcheru a stiskni Hrát.',
  listProfile: 'Tento profil', listMain: 'Hlavní seznam', notWritten: 'Nezapsáno – viz krok vlevo.',
  notWrittenRunning: 'Nezapsáno – Minecraft s touto složkou běží.',
};

// Each page keeps its own texts beside the shared ones.
for (const t of [ravizavTexts, clientTexts, friendsTexts, settingsTexts, loginTexts]) {
  Object.assign(en, t.en);
  Object.assign(cz, t.cz);
}

// The form of a list of forms for the count `n` in `lang`.
export function pluralForm(lang, forms, n) {
  const i = Math.abs(Number(n));
  const whole = Number.isInteger(i);
  let at;
  if (lang === 'cz') at = whole && i === 1 ? 0 : whole && i >= 2 && i <= 4 ? 1 : 2;
  else at = whole && i === 1 ? 0 : 1;
  return forms[Math.min(at, forms.length - 1)];
}
