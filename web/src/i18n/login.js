// Texts of the login page (English, Czech).
export const en = {
  loginTitle: 'Sign in to Corvane',
  loginLead: 'Approve this code on the Corvane website, which has just opened in your browser. Playing does not need an account.',
  waiting: 'waiting for approval…',
  openAgain: 'Open the page again',
  noAccount: 'No account?',
  createAccount: 'Create one',
  back: '← Back',
  signInUnsaved: "You're signed in for now, but the sign-in couldn't be saved ({e}). The next start will ask you to sign in again.",
  continue: 'Continue',
  signInRejected: 'You were signed out',
  signInRejectedP: 'Your Corvane sign-in is no longer accepted. Sign in again to use friends and chat.',
  signInRefused: "The sign-in didn't go through: {e} Try again.",
  signOutFailed: "The sign-out couldn't be completed: {e}. You are signed out until the next start, which signs you in again.",
};

export const cz = {
  loginTitle: 'Přihlášení do Corvane',
  loginLead: 'Potvrď tento kód na webu Corvane, který se ti právě otevřel v prohlížeči. Ke hraní účet nepotřebuješ.',
  waiting: 'čekám na potvrzení…',
  openAgain: 'Otevřít stránku znovu',
  noAccount: 'Nemáš účet?',
  createAccount: 'Vytvoř si ho',
  back: '← Zpět',
  signInUnsaved: 'Teď jsi přihlášen, ale přihlášení se nepodařilo uložit ({e}). Při příštím spuštění se budeš muset přihlásit znovu.',
  continue: 'Pokračovat',
  signInRejected: 'Byl jsi odhlášen',
  signInRejectedP: 'Tvoje přihlášení do Corvane už neplatí. Přihlas se znovu, ať můžeš používat přátele a chat.',
  signInRefused: 'Přihlášení se nezdařilo: {e} Zkus to znovu.',
  signOutFailed: 'Odhlášení se nepodařilo dokončit: {e}. Odhlášen jsi jen do příštího spuštění, které tě znovu přihlásí.',
};
