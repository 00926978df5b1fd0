/** The chat list's address, also the key under which its answer is cached. */
export const CHATS_KEY = "/api/chats?limit=100";
