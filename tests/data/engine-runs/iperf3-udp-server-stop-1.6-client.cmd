side=client port=15353 cmd=iperf3 -c 127.0.0.1 -p 15353 -i 1 --forceflush -u -b 1M -l 1272 -t 4
exit=1
