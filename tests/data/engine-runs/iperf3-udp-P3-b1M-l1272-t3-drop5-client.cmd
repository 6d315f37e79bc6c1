side=client port=15846 cmd=iperf3 -c 127.0.0.1 -p 15846 -i 1 --forceflush -u -P 3 -b 1M -l 1272 -t 3
exit=0
