// Texts of the login page (English, Czech).
export const en = {
  loginTitle: 'Sign in to Corvane',
  loginLead: 'Approve this code on the Corvane website, which has just opened in your browser. Playing does not need an account.',
  waiting: 'waiting for approval…',
  openAgain: 'Open the page again',
  noAccount: 'No account?',
  createAccount: 'Create one',
  back: '← Back',
};

export const cz = {
  loginTitle: 'Přihlášení do Corvane',
  loginLead: 'Potvrď tento kód na webu Corvane, který se ti právě otevřel v prohlížeči. Ke hraní účet nepotřebuješ.',
  waiting: 'čekám na potvrzení…',
  openAgain: 'Otevřít stránku znovu',
  noAccount: 'Nemáš účet?',
  createAccount: 'Vytvoř si ho',
  back: '← Zpět',
};
