// Texts of the friends page (English, Czech).
export const en = {
  friendsTitle: 'Friends', friendsSignIn: 'Sign in to see your friends',
  friendsSignInP: 'Friends, friend requests and chat need a Corvane account. Playing does not.',
  friendReqs: 'Friend requests', accept: 'Accept', decline: 'Decline', friendsAll: 'All friends',
  friendsNone: 'No friends yet – add someone by their username below.', friendsSent: 'Sent requests',
  cancel: 'Cancel', friendAddPh: 'Username', friendAdd: 'Add friend', online: 'online',
  chat: 'Chat', chatUnread: ['{n} unread message – pick a friend on the left.', '{n} unread messages – pick a friend on the left.'],
  chatPick: 'Pick a friend on the left to start chatting.', chatEmpty: 'No messages yet – say hi!',
  chatPh: 'Write a message…', send: 'Send',
  friendsLoadFail: "Your friends couldn't be loaded ({e}).",
  chatNoFriends: 'Chat opens once your friends have loaded.',
};
export const cz = {
  friendsTitle: 'Přátelé', friendsSignIn: 'Přihlas se a uvidíš své přátele',
  friendsSignInP: 'Přátelé, žádosti o přátelství a chat potřebují účet Corvane. Hraní ne.',
  friendReqs: 'Žádosti o přátelství', accept: 'Přijmout', decline: 'Odmítnout', friendsAll: 'Všichni přátelé',
  friendsNone: 'Zatím žádní přátelé – přidej někoho podle uživatelského jména níže.', friendsSent: 'Odeslané žádosti',
  cancel: 'Zrušit', friendAddPh: 'Uživatelské jméno', friendAdd: 'Přidat přítele', online: 'online',
  chat: 'Chat', chatUnread: 'Nepřečtené zprávy: {n} – vyber vlevo přítele.',
  chatPick: 'Vyber vlevo přítele a začni psát.', chatEmpty: 'Zatím žádné zprávy – pozdrav!',
  chatPh: 'Napiš zprávu…', send: 'Odeslat',
  friendsLoadFail: 'Přátele se nepodařilo načíst ({e}).',
  chatNoFriends: 'Chat se otevře, až se načtou tví přátelé.',
};
