"""Text to and from the engine: characters outside its code page travel
through its reader as escapes and come back whole; words outside it become
tokens the engine takes as one plain word, and come back as those words;
runs of unspaced scripts become overlapping pairs; text in the code page is
handed over as it was."""
import re
import sys
import unittest

from app_testing import SOURCE

sys.path.insert(0, SOURCE)
from app import text  # noqa: E402

# (text, the words the engine is handed, as shown_words gives them back)
WORDS = [
    ("Привет мир", "привет мир"),
    ("ПРИВЕТ, Мир!", "привет, мир!"),
    ("Σοφία σοφία", "σοφία σοφία"),
    ("Łukasz Langa", "łukasz Langa"),
    ("hello Ωmega world", "hello ωmega world"),
    ("パッケージ管理", "パッ ッケ ケー ージ ジ管 管理"),
    ("Linuxカーネル", "Linux カー ーネ ネル"),
    ("日本", "日本"),
    ("本", "本"),
    ("한국어 문서", "한국 국어 문서"),
    ("ภาษาไทย", "ภา าษ ษา าไ ไท ทย"),
    ("שלום עולם", "שלום עולם"),
    ("مرحبا بالعالم", "مرحبا بالعالم"),
    ("हिन्दी भाषा", "हिन्दी भाषा"),  # marks stay in their word
    ("「引用」と、", "引用 と"),  # punctuation of other scripts separates words
    ("a→b ✓ c", "a b c"),
    ("\"/usr/local\"、\"/home\"", "\"/usr/local\" \"/home\""),
    ("administrable_role_\u200bauthorizations", "administrable_role_authorizations"),
    ("ＡＢＣ ｶﾀｶﾅ", "abc カタ タカ カナ"),  # NFKC
    ("cafe\u0301 naïve", "café naïve"),
]


class Words(unittest.TestCase):
    def test_words_outside_the_code_page_are_tokens_that_read_back(self):
        for original, shown in WORDS:
            with self.subTest(text=original):
                data = text.engine_words(original)
                for token in re.findall(rb"qx0[0-9a-z]*", data):
                    self.assertLessEqual(len(token), text.MAX_TOKEN)
                    self.assertIn(data[data.index(token) + len(token):][:1], b" ,!")
                self.assertEqual(" ".join(text.shown_words(data.decode("cp1252")).split()), shown)

    def test_the_query_side_meets_the_index_side(self):
        # A word found in a sentence gives the tokens the word alone gives.
        for sentence, word in (("Это Привет мир.", "привет"), ("パッケージ管理システム", "パッケージ"),
                               ("Σοφία.", "ΣΟΦΊΑ"), ("中文文档", "文档")):
            with self.subTest(word=word):
                words = set(re.findall(rb"[a-z0-9]+", text.engine_words(word)))
                self.assertTrue(words and words <= set(re.findall(rb"[a-z0-9]+", text.engine_words(sentence))))

    def test_text_in_the_code_page_is_handed_over_as_it_was(self):
        for original in ("Plain text, “quoted” – café… naïve ¶", "x86_64 O’Brien", "qx0 qx0zz"):
            with self.subTest(text=original):
                self.assertEqual(text.engine_words(original), text.engine_words(text.to_engine(original)))
                self.assertEqual(text.engine_words(original),
                                 text.to_engine(original).translate(text._WORD_TABLE).replace(b"\x85", b"..."))
        self.assertEqual(text.shown_words("x86 qx0zz qx0"), "x86 qx0zz qx0")

    def test_words_made_once_are_the_words_made_anew(self):
        # The tokens of each word are remembered: the same text gives the
        # same bytes from a full memory, an empty one and one emptied at
        # every word.
        texts = [original for original, _ in WORDS] + ["。Привет。", "Привет мир Привет", " 日本 ", "x日本y"]
        made = [text.engine_words(t) for t in texts]
        self.assertEqual([text.engine_words(t) for t in texts], made)
        size = text._MEMO_SIZE
        text._MEMO_SIZE = 1
        try:
            text._runs.clear()
            text._normalized_runs.clear()
            self.assertEqual([text.engine_words(t) for t in texts], made)
        finally:
            text._MEMO_SIZE = size
        self.assertEqual(text.engine_words("。Привет。"), b" " + text.word_token("привет") + b" ")

    def test_a_long_word_keeps_its_first_characters(self):
        word = "достопримечательностей" * 3
        token = text.word_token(word)
        self.assertLessEqual(len(token), text.MAX_TOKEN)
        shown = text.shown_words(token.decode())
        self.assertTrue(word.startswith(shown) and len(shown) > 10, shown)


class Escapes(unittest.TestCase):
    def test_characters_outside_the_code_page_come_back_whole(self):
        for original in ("Привет “мир” é", "日本語\U0002070e", "emoji \U0001f600", "plain"):
            with self.subTest(text=original):
                data = text.engine_bytes(original)
                self.assertNotIn(b"\xa0", data.replace(text.to_engine("\xa0"), b""))
                self.assertEqual(text.from_engine_bytes(data), original)
        self.assertEqual(text.engine_bytes("plain café"), "plain café".encode("cp1252"))
        # An escape cut short (a summary's last bytes) keeps its whole
        # characters; a lone surrogate shows as U+FFFD.
        self.assertEqual(text.from_engine_bytes(text.engine_bytes("ab日本")[:-3]), "ab日")
        self.assertEqual(text.from_engine_bytes(text.engine_bytes("a\ud800\U000f0001")), "a\ufffd\U000f0001")
        # No byte of an escape is one the engine's reader reads as text.
        data = text.engine_bytes("".join(map(chr, range(0x100, 0x3000))) + "\U0001f600")
        self.assertFalse(set(data) & set(b"\xa0<>&\"' \t\r\n" + bytes(range(0x20))))
        self.assertEqual(text.engine_words(text.engine_bytes("“Привет” мир")), text.engine_words("“Привет” мир"))

    def test_ascii_and_latin_1_pages_give_the_bytes_of_the_code_page(self):
        # Latin-1's C1 controls are no characters of the code page: they
        # travel as escapes, as other characters it lacks do.
        for original in ("plain", "café ¶ ÿ\xa0", "“quoted” – dash", "a\x85b", "\x81", "é\x9f",
                         "\x85Привет", "Привет\x80", "ÿĀ", "a\ud800"):
            with self.subTest(text=original):
                data = text.engine_bytes(original)
                self.assertEqual(data, original.encode(text.CODEPAGE, errors="vorlane-escape"))
                self.assertEqual(text.from_engine_bytes(data), original.replace("\ud800", "\ufffd"))


if __name__ == "__main__":
    unittest.main()
