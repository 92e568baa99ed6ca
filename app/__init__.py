"""The application that does the main job: index the documents of folders,
search them from the command line and from a search page.

Its modules stand in two wings that do not import each other, the indexing
wing and the searching wing, over a floor that both stand on; only the
engine's face (engine) imports the engine's module, sorn. The programs, each
run by vorlane-server -child, belong to their wings. imports_test.py reads
the lists below and holds every module to them.

The indexing wing, in the order a document travels:
  index.py      the indexer: indexes folders into a data directory
  documents     the documents of a folder: walk (each file once, under
                its real path), file URLs
  reader        a document's title, summary and body text, read by the
                engine's HTML reader, and whether it is mostly links to
                other pages
  moved         pages that only send their reader on, left out
  fields        what the indexer hands the engine: fields, weights, terms
                and the title record, and INDEXING, which marks how
  indexer       the indexer's run: new, changed and unchanged files, one
                version of each URL
  removal       the files that have gone from the folders a run walks
  deletions     which documents of a database are deleted
  parts         the databases a run writes and merges
  merge_policy  which databases are merged as a run goes

The searching wing, in the order a query travels:
  search.py     the command-line search: one page of ranked hits
  server.py     the server's main script: the search page over HTTP
  query         a typed query made into the text the engine searches
  searcher      one page of ranked hits (ties ordered by title), and the
                Searcher beside a running indexer
  narrowing     the site: and url: of a query, which narrow its hits
  page          the search page's parameters and HTML
  hit_text      a hit's title and summary as shown: cut at a word, the
                query's words marked
  counts        the number of matches and the ranking's limit, as said
  query_help    what a query may hold: the table of --help, the page and
                the README
  webapp        the search page's WSGI application, its own host only
  files         the files of hits served to the browser
  guards        the server's limits: searches at once, connections,
                header bytes, a request's deadline, descriptors
  serverlog     the server's log

The floor:
  engine        the engine's face: its set-up, its limits, its records
                and failures by name, the query grammar, its calls
  text          text to and from the engine's code page, in any script,
                and the text of a title record
  charsets      the kinds of document and the text their bytes hold
  datadir       the data directory: generations, parts and runs, and the
                change counter that searches read
  commandline   the programs' command lines: refusals in one line, and the
                checks of the folders and data directories they are given
"""
