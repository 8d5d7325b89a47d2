// Texts of the login page (English, Czech).
export const en = {};
export const cz = {};
