CREATE TABLE SystemLog (ID COUNTER PRIMARY KEY, MsgDate TEXT(64), Peer TEXT(64), MsgText MEMO, MsgHost MEMO, Severity TEXT(32), Facility TEXT(32), Priority INTEGER);
